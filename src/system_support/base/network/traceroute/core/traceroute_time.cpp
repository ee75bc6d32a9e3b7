// Monotonic time of the engine and error texts.
#include <time.h>

#include <cstring>

#include "traceroute_engine.h"

void traceRouteNow(traceRouteTime *t) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  t->sec = static_cast<int32_t>(ts.tv_sec);
  t->usec = static_cast<int32_t>(ts.tv_nsec / 1000);
}

uint32_t traceRouteUsecBetween(const traceRouteTime *from, const traceRouteTime *to) {
  // Unsigned arithmetic: wraps instead of overflowing, as the 32-bit result does.
  uint32_t sec = static_cast<uint32_t>(to->sec) - static_cast<uint32_t>(from->sec);
  uint32_t usec = static_cast<uint32_t>(to->usec) - static_cast<uint32_t>(from->usec);
  return sec * 1000000u + usec;
}

const char *traceRouteErrText(int err, char *buf, size_t len) {
  return strerror_r(err, buf, len);  // GNU form: returns the text, not always in buf
}
