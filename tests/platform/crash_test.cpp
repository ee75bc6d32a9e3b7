// Crash log and on-demand backtraces: a fatal signal writes the signal and a backtrace and the
// process dies of that signal; SIGUSR2 writes the receiving thread's backtrace and all goes on.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "kqproc.h"
#include "proc_runner.h"
#include "stderr_capture.h"

namespace {

// A real fault, not a raised signal: a write to a page that may not be touched.
void writeToForbiddenPage() {
  void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(3);
  *static_cast<volatile int *>(page) = 1;
}

[[noreturn]] void crash(int sig) {
  kqproc_crashlog_register();
  if (sig == SIGSEGV) {
    writeToForbiddenPage();
  } else {
    raise(sig);
  }
  _exit(4);  // the handler must not have returned control here
}

TEST(CrashTest, FatalSignalWritesSignalAndBacktraceThenDiesOfIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    int sig;
    const char *name;
  };
  const Row rows[] = {
      {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
      {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"},
  };
  for (const Row &row : rows) {
    // The signal line, then at least two frames as backtrace_symbols_fd writes them.
    std::string pattern = std::string("\\*\\*\\* crash: ") + row.name + " \\(" +
                          std::to_string(row.sig) +
                          "\\) in pid [0-9]+ thread [0-9]+; backtrace:\n"
                          ".*\\[0x[0-9a-f]+\\]\n.*\\[0x[0-9a-f]+\\]\n";
    EXPECT_EXIT(crash(row.sig), ::testing::KilledBySignal(row.sig), pattern) << row.name;
  }
}

struct Sleeper {
  std::atomic<long> tid{0};
  std::atomic<bool> stop{false};
  std::atomic<long> rounds{0};
};

void *sleepUntilStopped(void *arg) {
  auto *s = static_cast<Sleeper *>(arg);
  s->tid = syscall(SYS_gettid);
  while (!s->stop) {
    usleep(1000);
    s->rounds++;
  }
  return nullptr;
}

TEST(CrashTest, Sigusr2WritesTheReceivingThreadsBacktraceAndAllGoesOn) {
  ASSERT_EQ(kqproc_backtrace_register(), 0);
  Sleeper sleeper;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, sleepUntilStopped, &sleeper), 0);
  ASSERT_TRUE(waitFor(5000, [&] { return sleeper.tid != 0; }));

  StderrCapture err;
  ASSERT_EQ(pthread_kill(thread, SIGUSR2), 0);
  std::string header = "*** backtrace of pid " + std::to_string(getpid()) + " thread " +
                       std::to_string(sleeper.tid.load()) + ":\n";
  bool written = waitFor(5000, [&] {
    std::string text = err.text();
    size_t at = text.find(header);
    return at != std::string::npos && text.find("]\n", at) != std::string::npos;
  });
  long roundsAtSignal = sleeper.rounds;
  EXPECT_TRUE(waitFor(5000, [&] { return sleeper.rounds > roundsAtSignal + 5; }))
      << "the signalled thread goes on";
  sleeper.stop = true;
  pthread_join(thread, nullptr);
  err.restore();
  EXPECT_TRUE(written) << err.text();
}

}  // namespace
