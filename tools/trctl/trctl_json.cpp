// JSON output of trctl.
#include "trctl_json.h"

#include "trctl_text.h"

// Dumps documents with the replace handler, since the default strict one fails on invalid UTF-8,
// and prints each as one line flushed at once.
std::string trctlJsonText(const trctlJson &j) {
  return j.dump(-1, ' ', false, trctlJson::error_handler_t::replace);
}

void trctlJsonPrint(FILE *out, const trctlJson &j) {
  fprintf(out, "%s\n", trctlJsonText(j).c_str());
  fflush(out);
}

void trctlJsonKey(trctlJson &j, const char *index, const char *name) {
  j["owner"] = index;
  j["name"] = name;
  j["index_hex"] = trctlHex(index);
  j["name_hex"] = trctlHex(name);
}
