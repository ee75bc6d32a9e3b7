// Process support library: the operations this service takes from the platform.
#pragma once
#include <cstdint>

// Writes one log entry (one line on standard error, never interleaved).
extern "C" void kqproc_logf(int severity, int component, const char *file, int line,
                            const char *fmt, ...) __attribute__((format(printf, 5, 6)));

// Fatal signals write the signal and a backtrace, then take their default action.
extern "C" int kqproc_crashlog_register(void);
// SIGUSR2 writes the receiving thread's backtrace; the process goes on.
extern "C" int kqproc_backtrace_register(void);
// Starts the debug shell, which calls registered global functions by name.
extern "C" int kqproc_devshell_init(void);
