// The management client built into tracerouted: the VRF is the network namespace the process
// runs in, and probe reports go to standard output as JSON lines.
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "kqproc.h"
#include "zefoapi.h"

namespace {

constexpr const char *kSourceFile = "platform/zefoapi_embedded";
constexpr size_t kQueueCapacity = 4096;

struct ProbeReport {
  uint16_t probePerHop;
  int32_t ttl;
  uint32_t addr;
  uint16_t hop;
  uint16_t probe;
  uint32_t rtt;
  uint8_t code;
};

// Reports are queued so that the engine, which calls with its mutex held, never waits on stdout.
struct ReportQueue {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t ready = PTHREAD_COND_INITIALIZER;
  std::array<ProbeReport, kQueueCapacity> ring{};
  size_t head = 0;
  size_t count = 0;
  unsigned long dropped = 0;
  bool writerStarted = false;
};

ReportQueue reports;

void formatCode(uint8_t code, char *out, size_t len) {
  if (code == '"' || code == '\\') {
    snprintf(out, len, "\\%c", code);
  } else if (code < 0x20 || code >= 0x7f) {
    snprintf(out, len, "\\u%04x", code);
  } else {
    snprintf(out, len, "%c", code);
  }
}

void writeReport(const ProbeReport &r) {
  char code[8];
  formatCode(r.code, code, sizeof code);
  printf("{\"probePerHop\":%u,\"ttl\":%d,\"addr\":\"%u.%u.%u.%u\",\"hop\":%u,\"probe\":%u,"
         "\"rtt\":%u,\"code\":\"%s\"}\n",
         r.probePerHop, r.ttl, r.addr >> 24, (r.addr >> 16) & 0xff, (r.addr >> 8) & 0xff,
         r.addr & 0xff, r.hop, r.probe, r.rtt, code);
  fflush(stdout);
}

void *reportWriter(void *) {
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  pthread_mutex_lock(&reports.lock);
  for (;;) {
    while (reports.count == 0) pthread_cond_wait(&reports.ready, &reports.lock);
    ProbeReport r = reports.ring[reports.head];
    reports.head = (reports.head + 1) % kQueueCapacity;
    reports.count--;
    unsigned long dropped = reports.count == 0 ? reports.dropped : 0;
    if (dropped != 0) reports.dropped = 0;
    pthread_mutex_unlock(&reports.lock);
    writeReport(r);
    if (dropped != 0) {
      kqproc_logf(4, 1000, kSourceFile, __LINE__, "%lu probe reports dropped: output too slow",
                  dropped);
    }
    pthread_mutex_lock(&reports.lock);
  }
  return nullptr;
}

bool startWriter() {
  pthread_mutex_lock(&reports.lock);
  bool ok = reports.writerStarted;
  if (!ok) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    ok = pthread_create(&tid, &attr, reportWriter, nullptr) == 0;
    pthread_attr_destroy(&attr);
    reports.writerStarted = ok;
  }
  pthread_mutex_unlock(&reports.lock);
  return ok;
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
  return startWriter() ? 0 : -1;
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
  int rc = 0;
  pthread_mutex_lock(&reports.lock);
  if (reports.count == kQueueCapacity) {
    reports.dropped++;
    rc = -1;
  } else {
    reports.ring[(reports.head + reports.count) % kQueueCapacity] =
        ProbeReport{probePerHop, ttl, addr, hop, probe, rtt, code};
    reports.count++;
    pthread_cond_signal(&reports.ready);
  }
  pthread_mutex_unlock(&reports.lock);
  return rc;
}
