/*
 * Expands the caller's arguments first, so the finished text reaches kqproc_logf as a plain %s
 * argument beside the current vrfName.
 */
#include "traceroute_log.h"

#include <cstdarg>
#include <cstdio>

#include "kqproc.h"
#include "traceroute.h"

void traceRouteLog(int severity, const char *file, int line, const char *fmt, ...) {
  char text[TRACEROUTE_LOG_TEXT_MAX];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  kqproc_logf(severity, TRACEROUTE_COMPONENT, file, line, "[VRF \"%s\"]: %s.", vrfName, text);
}
