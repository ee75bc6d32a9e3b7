// Logger: one line per entry on standard error, serialised across threads.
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

namespace {

pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
bool capturing = false;
std::vector<kqprocLogEntry> captured;

// An entry stays one line: a newline inside the text is written as the two characters "\n".
std::string escapeNewlines(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else {
      out += *p;
    }
  }
  return out;
}

void formatTime(char *buf, size_t len) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  gmtime_r(&ts.tv_sec, &parts);
  size_t n = strftime(buf, len, "%Y-%m-%dT%H:%M:%S", &parts);
  snprintf(buf + n, len - n, ".%06ldZ", ts.tv_nsec / 1000);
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
  char text[1024];
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);

  char when[40];
  formatTime(when, sizeof when);
  std::string entry = std::string(when) + " <" + std::to_string(severity) + "> [" +
                      std::to_string(component) + "] " + (file ? file : "?") + ":" +
                      std::to_string(line) + ": " + escapeNewlines(text) + "\n";

  LogLockGuard guard;
  if (capturing) {
    captured.push_back({severity, component, file ? file : "", line, text});
  }
  // One write per entry keeps lines whole even against other writers of stderr.
  const char *p = entry.data();
  size_t left = entry.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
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
