// Logger: one line per entry on standard error, queued so that no caller waits on the stream,
// written by one thread that holds back floods of identical entries.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kqproc.h"
#include "kqproc_log_capture.h"
#include "kqproc_log_flood.h"
#include "kqproc_outq.h"

namespace {

constexpr const char *kSourceFile = "platform/kqproc_log";
constexpr size_t kTextMax = 1024;
constexpr size_t kWhenMax = 96;  // room for any value of the time fields

// A queued entry: when it was logged, then its bytes without the time ("<sev> [comp] file:line:
// text\n"), of which the first prefixLen name severity, component and source.
struct LogRecHdr {
  int64_t sec;
  int32_t usec;
  uint32_t prefixLen;
};

pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
bool capturing = false;
std::vector<kqprocLogEntry> captured;
kqprocFlood flood;  // the writer thread's own

// UTC from the epoch by the civil calendar alone: the writer thread never reaches the time-zone
// code, which opens /etc/localtime on first use.
void formatTime(int64_t sec, int32_t usec, char *buf, size_t len) {
  int64_t days = sec >= 0 ? sec / 86400 : (sec - 86399) / 86400;
  int64_t rem = sec - days * 86400;
  int64_t z = days + 719468;  // days since 0000-03-01
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  snprintf(buf, len, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ ", static_cast<int>(year),
           static_cast<int>(month), static_cast<int>(day), static_cast<int>(rem / 3600),
           static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60), usec);
}

// An entry stays one line: a newline inside the text is written as the two characters "\n".
size_t appendEscaped(char *out, size_t at, size_t room, const char *text) {
  for (const char *p = text; *p != '\0' && at + 2 < room; ++p) {
    if (*p == '\n') {
      out[at++] = '\\';
      out[at++] = 'n';
    } else {
      out[at++] = *p;
    }
  }
  return at;
}

void writeEntry(int64_t sec, int32_t usec, const char *bytes, size_t len) {
  char when[kWhenMax];
  formatTime(sec, usec, when, sizeof when);
  iovec iov[2] = {{when, strlen(when)}, {const_cast<char *>(bytes), len}};
  kqprocOutqWriteAll(STDERR_FILENO, iov, 2);
}

void writeNow(const char *prefix, size_t prefixLen, const char *text) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  char when[kWhenMax];
  formatTime(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec / 1000), when, sizeof when);
  iovec iov[3] = {{when, strlen(when)},
                  {const_cast<char *>(prefix), prefixLen},
                  {const_cast<char *>(text), strlen(text)}};
  kqprocOutqWriteAll(STDERR_FILENO, iov, 3);
}

// A summary is an entry of the suppressed one's severity, component and source.
void emitSuppressed(const char *prefix, size_t prefixLen, unsigned long count, void *) {
  char text[80];
  snprintf(text, sizeof text, "%lu identical log entries suppressed.\n", count);
  writeNow(prefix, prefixLen, text);
}

void writeRecord(const char *data, size_t len, uint8_t /*tag*/) {
  LogRecHdr hdr{};
  if (len < sizeof hdr) return;
  memcpy(&hdr, data, sizeof hdr);
  const char *bytes = data + sizeof hdr;
  size_t n = len - sizeof hdr;
  if (kqprocFloodPass(&flood, hdr.sec, bytes, n, hdr.prefixLen, emitSuppressed, nullptr)) {
    writeEntry(hdr.sec, hdr.usec, bytes, n);
  }
}

void reportDropped(uint8_t /*tag*/, unsigned long count) {
  char prefix[80];
  int n = snprintf(prefix, sizeof prefix, "<4> [0] %s:%d: ", kSourceFile, __LINE__);
  char text[80];
  snprintf(text, sizeof text, "%lu log entries dropped: stderr too slow.\n", count);
  writeNow(prefix, static_cast<size_t>(n), text);
}

// Summaries are due when the second of the suppressed entries is over.
long endOfSecond() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (!kqprocFloodTick(&flood, ts.tv_sec, emitSuppressed, nullptr)) return -1;
  return (1000000000L - ts.tv_nsec) / 1000000L + 1;
}

constexpr kqprocOutqOps kStderrOps{writeRecord, reportDropped, endOfSecond};
kqprocOutq stderrQueue = KQPROC_OUTQ_INIT(&kStderrOps);

// Builds the queued record; returns its length.
size_t buildRecord(char *rec, size_t room, int severity, int component, const char *file, int line,
                   const char *text) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  LogRecHdr hdr{ts.tv_sec, static_cast<int32_t>(ts.tv_nsec / 1000), 0};
  size_t at = sizeof hdr;
  size_t avail = room - at - 1;  // a byte stays for the newline
  int n = snprintf(rec + at, avail, "<%d> [%d] %s:%d: ", severity, component, file ? file : "?",
                   line);
  size_t wrote = n < 0 ? 0 : (static_cast<size_t>(n) < avail ? static_cast<size_t>(n) : avail - 1);
  at += wrote;
  hdr.prefixLen = static_cast<uint32_t>(wrote);
  at = appendEscaped(rec, at, room - 1, text);
  rec[at++] = '\n';
  memcpy(rec, &hdr, sizeof hdr);
  return at;
}

// Holds the lock while alive; the log call must not be cancelled with it held.
struct LogLockGuard {
  int oldState = 0;
  LogLockGuard() {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
    pthread_mutex_lock(&logLock);
  }
  ~LogLockGuard() {
    pthread_mutex_unlock(&logLock);
    pthread_setcancelstate(oldState, nullptr);
  }
};

}  // namespace

extern "C" void kqproc_logf(int severity, int component, const char *file, int line,
                            const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char text[kTextMax];
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);

  char rec[KQPROC_OUTQ_REC_MAX];
  size_t len = buildRecord(rec, sizeof rec, severity, component, file, line, text);
  LogLockGuard guard;
  // The capture sees every entry at once and in order, flood or stalled stream alike.
  if (capturing) captured.push_back({severity, component, file ? file : "", line, text});
  kqprocOutqPut(&stderrQueue, 0, rec, len);
}

extern "C" int kqproc_log_flush(int timeoutMs) {
  return kqprocOutqFlush(&stderrQueue, timeoutMs) ? 0 : 1;
}

void kqprocLogCaptureStart() {
  LogLockGuard guard;
  captured.clear();
  capturing = true;
}

std::vector<kqprocLogEntry> kqprocLogCaptureTake() {
  LogLockGuard guard;
  std::vector<kqprocLogEntry> out;
  out.swap(captured);
  return out;
}

void kqprocLogCaptureStop() {
  LogLockGuard guard;
  capturing = false;
  captured.clear();
}
