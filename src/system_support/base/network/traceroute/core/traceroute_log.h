// Log entries of the traceroute service, in its common form "[VRF "<name>"]: <text>.".
// Each message is passed whole, its own final period included, so "Invalid handle." is
// written "... Invalid handle.."; a message without a period of its own gets only the form's.
#pragma once

#define TRACEROUTE_CORE_FILE "../../../../src/system_support/base/network/traceroute/core/traceroute"
#define TRACEROUTE_UTIL_FILE \
  "../../../../src/system_support/base/network/traceroute/rpc/api/traceroute_util"

constexpr int TRACEROUTE_COMPONENT = 1000;
constexpr int TRACEROUTE_LOG_TEXT_MAX = 256;  // formatted text is cut there

// Formats the text into 256 bytes, then writes the entry with kqproc_logf.
void traceRouteLog(int severity, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define TR_LOG_CORE(sev, ...) traceRouteLog((sev), TRACEROUTE_CORE_FILE, __LINE__, __VA_ARGS__)
#define TR_LOG_UTIL(sev, ...) traceRouteLog((sev), TRACEROUTE_UTIL_FILE, __LINE__, __VA_ARGS__)
