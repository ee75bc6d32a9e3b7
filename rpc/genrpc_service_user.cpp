// The user this service's daemons run as, known to servers (whose senders it tells apart) and
// to clients alike.
#include <pwd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "genrpc_srv.h"

namespace {

constexpr const char *kServiceUserDefault = "tracerouted";

// Looked up at most once a second per thread: a lookup reads the user database.
struct serviceUserCache {
  char name[64];
  time_t at;
  bool found;
  uid_t uid;
};
thread_local serviceUserCache serviceUser{};

}  // namespace

bool genrpcServiceUid(uid_t *uid) {
  const char *name = getenv("TR_SERVICE_USER");
  if (name == nullptr || name[0] == '\0') name = kServiceUserDefault;
  serviceUserCache &c = serviceUser;
  time_t now = time(nullptr);
  if (strncmp(c.name, name, sizeof c.name) != 0 || now != c.at) {
    passwd pw{};
    passwd *found = nullptr;
    char buf[1024];
    c.found = getpwnam_r(name, &pw, buf, sizeof buf, &found) == 0 && found != nullptr;
    c.uid = c.found ? found->pw_uid : 0;
    snprintf(c.name, sizeof c.name, "%s", name);
    c.at = now;
  }
  *uid = c.uid;
  return c.found;
}
