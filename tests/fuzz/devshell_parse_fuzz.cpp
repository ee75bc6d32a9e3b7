// Fuzz target: the debug shell's command-line parser must never read outside the line, and what
// it accepts must be self-consistent.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kqproc_devshell_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  kqprocDevshellCall call;
  kqprocDevshellParseResult rc =
      kqprocDevshellParse(reinterpret_cast<const char *>(data), size, &call);
  if (rc != KQ_PARSE_OK) {
    if (call.argc != 0) abort();
    return 0;
  }
  if (call.argc > KQPROC_DEVSHELL_MAX_ARGS || strlen(call.name) == 0 ||
      strlen(call.name) > KQPROC_DEVSHELL_NAME_MAX) {
    abort();
  }
  for (int i = 0; i < call.argc; i++) {
    const kqprocDevshellArg &a = call.args[i];
    if (a.type == KQ_ARG_TEXT) {
      if (a.offset >= sizeof call.text) abort();
      if (strnlen(kqprocDevshellArgText(&call, i), sizeof call.text - a.offset) >= size) abort();
    } else if (a.num < -2147483648LL || a.num > 4294967295LL) {
      abort();
    }
  }
  return 0;
}
