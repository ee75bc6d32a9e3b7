// Random names for sockets, shared by the server's private names and the clients' paths.
#include <sys/random.h>

#include <cinttypes>
#include <cstdio>

#include "genrpc_srv.h"

bool genrpcRandomHex(char *out, size_t room) {
  uint64_t v = 0;
  if (room < 17 || getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) return false;
  snprintf(out, room, "%016" PRIx64, v);
  return true;
}
