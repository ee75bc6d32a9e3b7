// Crash log and on-demand backtraces, written with async-signal-safe calls only.
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kqproc.h"
#include "kqproc_devshell.h"
#include "kqproc_sigsafe.h"

namespace {

constexpr int kMaxFrames = 64;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char *signalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGUSR2: return "SIGUSR2";
    default: return "signal";
  }
}

void writeBacktrace() {
  void *frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

void onFatal(int sig) {
  kqprocSafeLine line{};
  kqprocSafeAppend(&line, "*** crash: ");
  kqprocSafeAppend(&line, signalName(sig));
  kqprocSafeAppend(&line, " (");
  kqprocSafeAppendNumber(&line, sig);
  kqprocSafeAppend(&line, ") in pid ");
  kqprocSafeAppendNumber(&line, getpid());
  kqprocSafeAppend(&line, " thread ");
  kqprocSafeAppendNumber(&line, syscall(SYS_gettid));
  kqprocSafeAppend(&line, "; backtrace:\n");
  kqprocSafeFlush(&line);
  writeBacktrace();
  kqproc_devshell_cleanup();
  // SA_RESETHAND restored the default action: raising again ends the process as the signal would.
  raise(sig);
}

void onBacktraceRequest(int /*sig*/) {
  int savedErrno = errno;
  kqprocSafeLine line{};
  kqprocSafeAppend(&line, "*** backtrace of pid ");
  kqprocSafeAppendNumber(&line, getpid());
  kqprocSafeAppend(&line, " thread ");
  kqprocSafeAppendNumber(&line, syscall(SYS_gettid));
  kqprocSafeAppend(&line, ":\n");
  kqprocSafeFlush(&line);
  writeBacktrace();
  errno = savedErrno;
}

// backtrace() loads libgcc on its first call, which is not safe inside a handler: do it now.
void primeBacktrace() {
  void *frame[1];
  backtrace(frame, 1);
}

// A stack of its own lets the crash handler report a stack overflow.
void installAltStack() {
  static char altStack[64 * 1024];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
}

}  // namespace

extern "C" int kqproc_crashlog_register(void) {
  primeBacktrace();
  installAltStack();
  struct sigaction sa {};
  sa.sa_handler = onFatal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
  for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
  return 0;
}

extern "C" int kqproc_backtrace_register(void) {
  primeBacktrace();
  struct sigaction sa {};
  sa.sa_handler = onBacktraceRequest;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return sigaction(SIGUSR2, &sa, nullptr) == 0 ? 0 : 1;
}
