// Hang watchdog: one POSIX timer per process. Its expiry runs in a timer thread, logs the hang and
// aborts, so that the crash log of the process records it. Timers are not inherited across fork:
// a child starts with none armed.
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kqproc.h"

namespace {

constexpr int kFlushBeforeAbortMs = 2000;

pthread_mutex_t watchdogLock = PTHREAD_MUTEX_INITIALIZER;
pid_t timerPid = 0;  // the process that created watchdogTimer
timer_t watchdogTimer;
bool armed = false;
int armedSeconds = 0;
char watchdogName[64];
pthread_once_t forkOnce = PTHREAD_ONCE_INIT;

void onExpiry(sigval /*value*/) {
  pthread_mutex_lock(&watchdogLock);
  bool fire = armed;
  char name[sizeof watchdogName];
  snprintf(name, sizeof name, "%s", watchdogName);
  int seconds = armedSeconds;
  pthread_mutex_unlock(&watchdogLock);
  if (!fire) return;  // disarmed while the expiry was on its way
  kqproc_logf(1, 0, __FILE__, __LINE__,
              "process hang watchdog \"%s\" expired after %d seconds: aborting pid %d", name,
              seconds, static_cast<int>(getpid()));
  kqproc_log_flush(kFlushBeforeAbortMs);  // the entry is queued: let it out before the abort
  abort();
}

// The child of a fork holds no timer and may have copied the lock while another thread held it.
void afterForkInChild() {
  pthread_mutex_init(&watchdogLock, nullptr);
  timerPid = 0;
  armed = false;
}

void registerForkHandler() { pthread_atfork(nullptr, nullptr, afterForkInChild); }

bool ensureTimer() {
  if (timerPid == getpid()) return true;
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD;
  ev.sigev_notify_function = onExpiry;
  if (timer_create(CLOCK_MONOTONIC, &ev, &watchdogTimer) != 0) return false;
  timerPid = getpid();
  return true;
}

int setTimer(int seconds) {
  itimerspec period{};
  period.it_value.tv_sec = seconds;
  return timer_settime(watchdogTimer, 0, &period, nullptr) == 0 ? 0 : 1;
}

}  // namespace

extern "C" int kqproc_watchdog_start(int seconds, const char *name) {
  if (seconds < 1) return 1;
  pthread_once(&forkOnce, registerForkHandler);
  pthread_mutex_lock(&watchdogLock);
  int rc = 1;
  if (ensureTimer()) {
    snprintf(watchdogName, sizeof watchdogName, "%s", name != nullptr ? name : "");
    armedSeconds = seconds;
    rc = setTimer(seconds);
    armed = rc == 0;
  }
  pthread_mutex_unlock(&watchdogLock);
  return rc;
}

extern "C" int kqproc_watchdog_stop(void) {
  pthread_mutex_lock(&watchdogLock);
  int rc = 1;
  if (armed && timerPid == getpid()) {
    armed = false;
    rc = setTimer(0);
  }
  pthread_mutex_unlock(&watchdogLock);
  return rc;
}
