// The management client built into tracerouted: the VRF is the network namespace the process
// runs in, and probe reports go to standard output as JSON lines.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kqproc_stdout.h"
#include "zefoapi.h"

namespace {

void formatCode(uint8_t code, char *out, size_t len) {
  if (code == '"' || code == '\\') {
    snprintf(out, len, "\\%c", code);
  } else if (code < 0x20 || code >= 0x7f) {
    snprintf(out, len, "\\u%04x", code);
  } else {
    snprintf(out, len, "%c", code);
  }
}

// Reports are queued on standard output so that the engine, which calls with its mutex held,
// never waits on the stream.
bool queueReport(uint16_t probePerHop, int32_t ttl, uint32_t addr, uint16_t hop, uint16_t probe,
                 uint32_t rtt, uint8_t code) {
  char c[8];
  formatCode(code, c, sizeof c);
  char line[256];
  int n = snprintf(line, sizeof line,
                   "{\"probePerHop\":%u,\"ttl\":%d,\"addr\":\"%u.%u.%u.%u\",\"hop\":%u,"
                   "\"probe\":%u,\"rtt\":%u,\"code\":\"%s\"}\n",
                   probePerHop, ttl, addr >> 24, (addr >> 16) & 0xff, (addr >> 8) & 0xff,
                   addr & 0xff, hop, probe, rtt, c);
  return n > 0 && static_cast<size_t>(n) < sizeof line &&
         kqprocStdoutPut(KQPROC_STDOUT_REPORT, line, static_cast<size_t>(n));
}

bool sameInode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name under /run/netns whose namespace file is the one this process runs in.
bool namedNamespace(const struct stat &self, char *out, size_t size) {
  DIR *dir = opendir("/run/netns");
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char path[512];
    snprintf(path, sizeof path, "/run/netns/%s", e->d_name);
    struct stat st {};
    if (stat(path, &st) == 0 && sameInode(st, self) && strlen(e->d_name) < size) {
      snprintf(out, size, "%s", e->d_name);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The namespace of process 1. Where process 1's files are closed to us (a sandbox's init), that
// of kthreadd: kernel threads always run in the initial namespace.
bool initialNamespace(struct stat *out) {
  if (stat("/proc/1/ns/net", out) == 0) return true;
  char comm[32] = "";
  if (FILE *f = fopen("/proc/2/comm", "r")) {
    if (fgets(comm, sizeof comm, f) == nullptr) comm[0] = '\0';
    fclose(f);
  }
  return strcmp(comm, "kthreadd\n") == 0 && stat("/proc/2/ns/net", out) == 0;
}

}  // namespace

int zefoapiInternalClientRegister(const char *clientName, zefoapiClientHandle_t *handle) {
  if (clientName == nullptr || handle == nullptr) return -1;
  memset(handle->opaque, 0, sizeof handle->opaque);
  snprintf(reinterpret_cast<char *>(handle->opaque), sizeof handle->opaque, "%s", clientName);
  return 0;
}

int rpcclt_zefoapiConnectivityCheck(zefoapiClientHandle_t *handle) {
  return handle == nullptr ? -1 : 0;
}

int rpcclt_zefoapiVrfNameGet(zefoapiClientHandle_t *handle, uint32_t /*vrfId*/, bufDesc *name) {
  if (handle == nullptr || name == nullptr || name->data == nullptr || name->size == 0) return -1;
  struct stat self {}, init {};
  if (stat("/proc/self/ns/net", &self) != 0) return -1;
  if (initialNamespace(&init) && sameInode(self, init)) {
    if (name->size < sizeof "default") return -1;
    snprintf(name->data, name->size, "default");
    return 0;
  }
  return namedNamespace(self, name->data, name->size) ? 0 : -1;
}

int rpcclt_zefoapiTraceRouteCallbackFn(zefoapiClientHandle_t *handle, uint16_t probePerHop,
                                       int32_t ttl, uint32_t addr, uint16_t hop, uint16_t probe,
                                       uint32_t rtt, uint8_t code) {
  if (handle == nullptr) return -1;
  return queueReport(probePerHop, ttl, addr, hop, probe, rtt, code) ? 0 : -1;
}
