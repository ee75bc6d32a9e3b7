// Process support library: the operations this service takes from the platform.
#pragma once
#include <cstdint>

// Writes one log entry (one line on standard error, never interleaved).
extern "C" void kqproc_logf(int severity, int component, const char *file, int line,
                            const char *fmt, ...) __attribute__((format(printf, 5, 6)));
// Entries are queued and written by a thread of the logger, so a stalled standard error never
// holds up a caller; this waits until those logged so far are written, at most timeoutMs.
// 0 when they were, 1 on time-out.
extern "C" int kqproc_log_flush(int timeoutMs);

// Fatal signals write the signal and a backtrace, then take their default action.
extern "C" int kqproc_crashlog_register(void);
// SIGUSR2 writes the receiving thread's backtrace; the process goes on.
extern "C" int kqproc_backtrace_register(void);
// Starts the debug shell, which calls registered global functions by name.
extern "C" int kqproc_devshell_init(void);

// Hang watchdog of the calling process: on expiry it logs at severity 1, naming the watchdog,
// and aborts the process. A repeated start re-arms it with the new time-out and name.
// 0, or 1 for a time-out below 1 second or a timer that cannot be made.
extern "C" int kqproc_watchdog_start(int seconds, const char *name);
// Disarms the watchdog. 0, or 1 when none was armed.
extern "C" int kqproc_watchdog_stop(void);

// Counts the calling process's allocations and frees from now on; the counts are written to
// standard error on SIGUSR1 and at exit. 0, or 1 when this build cannot count.
extern "C" int kqproc_memtrack_init(void);
struct kqprocMemtrackCounts {
  unsigned long allocs;    // blocks handed out (malloc, calloc, realloc of nothing, aligned forms)
  unsigned long frees;     // blocks given back (free, realloc to 0)
  unsigned long reallocs;  // blocks moved or resized by realloc
  unsigned long bytes;     // bytes requested by all of them
};
// The counts so far (all 0 while tracking is off).
kqprocMemtrackCounts kqprocMemtrackGet(void);

// cfree is gone from current C libraries; code written for the platform still calls it.
extern "C" void cfree(void *ptr);
