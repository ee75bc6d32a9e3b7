// trctl's diagnostics: "trctl: " lines on standard error, or JSON objects on standard output.
#include <cstdarg>

#include "trctl_cmd.h"
#include "trctl_json.h"

namespace {

FILE *diagErr = stderr;
FILE *diagJson = nullptr;  // set with --json: diagnostics go there as JSON objects

}  // namespace

void trctlDiagTo(FILE *err, FILE *out, bool json) {
  diagErr = err;
  diagJson = json ? out : nullptr;
}

void trctlErrorf(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (diagJson) {
    trctlJsonPrint(diagJson, {{"error", text}});
    return;
  }
  fprintf(diagErr, "trctl: %s\n", text);
  fflush(diagErr);
}

int trctlReport(const trctlConn *conn, trctlRc rc, const char *refused) {
  trctlErrorf("%s", rc == TRCTL_REFUSED ? refused : conn->error);
  return TRCTL_EXIT_FAILED;
}
