// The start-up argument parser on any first argument: it never reads past the argument, it fails
// exactly when the argument is shorter than its prefix, and the client name always fits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "traceroute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The argument ends at the first NUL, as argv strings do; the block ends right behind it.
  std::unique_ptr<char[]> arg(new char[size + 1]);
  memcpy(arg.get(), data, size);
  arg[size] = '\0';
  size_t len = strlen(arg.get());

  int32_t id = 12345;
  char name[TRACEROUTE_CLIENT_NAME_LEN + 1];
  memset(name, 'x', sizeof name);
  int rc = traceRouteArgParse(arg.get(), &id, name, TRACEROUTE_CLIENT_NAME_LEN);
  if (rc != (len < TRACEROUTE_ARG_PREFIX_LEN ? 1 : 0)) abort();
  if (rc != 0) {
    if (id != 12345 || name[0] != 'x') abort();  // nothing written on failure
    return 0;
  }
  if (strnlen(name, TRACEROUTE_CLIENT_NAME_LEN) >= TRACEROUTE_CLIENT_NAME_LEN) abort();
  if (name[TRACEROUTE_CLIENT_NAME_LEN] != 'x') abort();
  if (strncmp(name, "traceroute-", TRACEROUTE_ARG_PREFIX_LEN) != 0) abort();
  return 0;
}
