// Self-tests of whole processes: crash logs, the hang watchdog, CPU load and the network view.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kqproc.h"
#include "proctest.h"

namespace {

constexpr int kCrashChildren = 3;

}  // namespace

void crashlog_test(void) {
  for (int i = 0; i < kCrashChildren; i++) {
    if (fork() == 0) break;  // a child forks no further
  }
  sleep(5);
  abort();
}

void watchdog_test(void) {
  puts("Process Hang Watchdog Test");
  if (fork() == 0) {
    for (;;) {
      kqproc_watchdog_start(20, "never-fail");
      sleep(2);
    }
  }
  if (fork() == 0) {
    kqproc_watchdog_start(60, "fail-after-60");
    proctestSleepForever();
  }
  if (fork() == 0) {
    kqproc_watchdog_start(90, "clear-after-60");
    sleep(60);
    kqproc_watchdog_stop();
    proctestSleepForever();
  }
  if (fork() == 0) {
    kqproc_watchdog_start(65, "go-away");
    exit(0);
  }
}

void cpuutil_test(void) {
  volatile unsigned long spins = 0;
  for (;;) spins = spins + 1;
}

// The command's output is copied to standard output, so that it reaches the caller's shell.
void namespace_test(void) {
  for (;;) {
    FILE *cmd = popen("ifconfig lo", "r");
    if (cmd != nullptr) {
      char line[256];
      while (fgets(line, sizeof line, cmd) != nullptr) fputs(line, stdout);
      pclose(cmd);
    }
    sleep(5);
  }
}
