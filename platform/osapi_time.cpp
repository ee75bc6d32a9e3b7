// Clocks and sleep of the process support library. Uptime counts from boot, suspended time
// included, as the platform's uptime does.
#include <time.h>

#include <cerrno>

#include "osapi.h"
#include "osapi_wait.h"

namespace {

timespec monotonicPlus(uint32_t ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace

timespec osapiDeadlineAfter(int32_t waitMs) {
  return monotonicPlus(waitMs > 0 ? static_cast<uint32_t>(waitMs) : 0);
}

void osapiCondInit(pthread_cond_t *cond) {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(cond, &attr);
  pthread_condattr_destroy(&attr);
}

uint32_t osapiUpTimeRaw(void) {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

uint32_t osapiUpTimeMillisecondsGet(void) {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}

// A signal handler running meanwhile does not cut the sleep short.
void osapiSleepMSec(uint32_t ms) {
  timespec deadline = monotonicPlus(ms);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
