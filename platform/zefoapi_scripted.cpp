// Scripted management client: results chosen by the test, every call recorded.
#include "zefoapi_scripted.h"

#include <pthread.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zefoapi.h"

namespace {

// Guards the script, the recorded calls and the log path below. It is not recursive, so code
// holding it must not call another function that takes it.
pthread_mutex_t scriptLock = PTHREAD_MUTEX_INITIALIZER;
bool loaded = false;
zefoScript script;
std::vector<zefoScriptCall> calls;
std::string logPath;

// A variable that is set but holds no number yields 0, not the fallback, since strtol finds no
// digits.
int envInt(const char *name, int fallback) {
  const char *v = getenv(name);
  return v == nullptr ? fallback : static_cast<int>(strtol(v, nullptr, 10));
}

void loadFromEnvironment() {
  if (loaded) return;
  // Set before reading, so the environment is read once per process and later changes to it have
  // no effect.
  loaded = true;
  script.registerResult = envInt("ZEFO_SCRIPT_REGISTER", 0);
  script.connectFails = envInt("ZEFO_SCRIPT_CONNECT_FAILS", 0);
  script.vrfResult = envInt("ZEFO_SCRIPT_VRF_RESULT", 0);
  script.callbackResult = envInt("ZEFO_SCRIPT_CALLBACK", 0);
  if (const char *name = getenv("ZEFO_SCRIPT_VRF_NAME")) script.vrfName = name;
  if (const char *path = getenv("ZEFO_SCRIPT_LOG")) logPath = path;
}

int64_t nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Records a call with scriptLock held.
void record(const char *name, std::vector<int64_t> values, const std::string &text = "") {
  zefoScriptCall call{name, std::move(values), text, nowMs()};
  if (!logPath.empty()) {
    // Opened and closed for each call, so a line has left the stdio buffer even if the process
    // aborts later. If the open fails, the call is still kept in memory.
    if (FILE *f = fopen(logPath.c_str(), "a")) {
      fprintf(f, "%lld %s", static_cast<long long>(call.monotonicMs), name);
      for (int64_t v : call.values) fprintf(f, " %lld", static_cast<long long>(v));
      if (!text.empty()) fprintf(f, " \"%s\"", text.c_str());
      fprintf(f, "\n");
      fclose(f);
    }
  }
  calls.push_back(std::move(call));
}

struct ScriptLock {
  ScriptLock() {
    pthread_mutex_lock(&scriptLock);
    loadFromEnvironment();
  }
  ~ScriptLock() { pthread_mutex_unlock(&scriptLock); }
};

}  // namespace

void zefoScriptSet(const zefoScript &s) {
  ScriptLock lock;
  // The guard has already loaded the environment, so no later call can overwrite this script with
  // it. The log path stays as loaded.
  script = s;
  calls.clear();
}

std::vector<zefoScriptCall> zefoScriptCalls() {
  ScriptLock lock;
  // The copy is made before the guard releases the lock.
  return calls;
}

int zefoapiInternalClientRegister(const char *clientName, zefoapiClientHandle_t *handle) {
  ScriptLock lock;
  record("register", {}, clientName ? clientName : "");
  if (handle != nullptr) memset(handle->opaque, 0, sizeof handle->opaque);
  return script.registerResult;
}

int rpcclt_zefoapiConnectivityCheck(zefoapiClientHandle_t * /*handle*/) {
  ScriptLock lock;
  record("connectivity", {});
  // Counts down in the script itself: with connectFails 2, three checks return 1, 1, 0.
  if (script.connectFails > 0) {
    script.connectFails--;
    return 1;
  }
  return 0;
}

int rpcclt_zefoapiVrfNameGet(zefoapiClientHandle_t * /*handle*/, uint32_t vrfId, bufDesc *name) {
  ScriptLock lock;
  // A null descriptor is recorded as size -1, distinct from an empty buffer's 0.
  record("vrfname", {vrfId, name ? static_cast<int64_t>(name->size) : -1});
  if (script.vrfResult != 0) return script.vrfResult;
  // Needs room for the NUL: "scripted" has 8 characters, so size 8 fails and 9 succeeds.
  if (name == nullptr || name->data == nullptr || script.vrfName.size() >= name->size) return -1;
  snprintf(name->data, name->size, "%s", script.vrfName.c_str());
  return 0;
}

int rpcclt_zefoapiTraceRouteCallbackFn(zefoapiClientHandle_t * /*handle*/, uint16_t probePerHop,
                                       int32_t ttl, uint32_t addr, uint16_t hop, uint16_t probe,
                                       uint32_t rtt, uint8_t code) {
  ScriptLock lock;
  record("callback", {probePerHop, ttl, addr, hop, probe, rtt, code});
  return script.callbackResult;
}
