// The self-test dispatcher, its flag files and the process-tree test.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kqproc.h"
#include "proctest.h"

namespace {

constexpr const char *kTestFlag = "/tmp/debug-flags/PROCTEST";
constexpr const char *kNoTestLine = "Did not find /tmp/debug-flags/PROCTEST file.";

// The second child forks and exits, leaving its own child behind as a daemon would. The parent
// reaps the intermediate child so that it does not linger as a zombie.
void processTreeTest() {
  pid_t first = fork();
  if (first == 0) {
    kqproc_memtrack_init();
    printf("[%d]:[%d] - Test Child Proc\n", static_cast<int>(getpgrp()),
           static_cast<int>(getpid()));
    proctestSleepForever();
  }
  pid_t second = fork();
  if (second == 0) {
    kqproc_memtrack_init();
    // The intermediate process exits at once, also when this fork fails, so the parent's waitpid
    // returns promptly.
    if (fork() != 0) exit(0);
    kqproc_memtrack_init();
    printf("[%d]:[%d] - Daemonized Test Child Proc\n", static_cast<int>(getpgrp()),
           static_cast<int>(getpid()));
    proctestSleepForever();
  }
  // A failed fork gives -1, and waitpid(-1) would wait for any child, here the first one, which
  // never exits.
  if (second > 0) waitpid(second, nullptr, 0);
}

// Cases 4, 8 and 9 need no break because their tests are declared [[noreturn]].
void runTest(long number) {
  switch (number) {
    // Reached when the flag file exists but is empty or doesn't start with a number.
    case 0: puts(kNoTestLine); break;
    case 1: processTreeTest(); break;
    case 2: debug_log_test(); break;
    case 3: syslog_test(); break;
    case 4: crashlog_test();
    case 5: memtrack_test(); break;
    case 6: setrlimit_test(); break;
    case 7: watchdog_test(); break;
    case 8: cpuutil_test();
    case 9: namespace_test();
    case 10: osapi_test(); break;
    default: puts("Unsupported test."); break;
  }
}

}  // namespace

long proctestFlagRead(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Zero-filled and read one byte short of its size, so strtol finds a NUL even after a full read.
  // "7\n" gives 7.
  char text[80] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  return strtol(text, nullptr, 10);
}

void proctestSleepForever(void) {
  for (;;) sleep(1);
}

void test_app_main(void) {
  // Opened only to see whether the file exists, since proctestFlagRead returns 0 both for a
  // missing file and for one holding 0.
  int fd = open(kTestFlag, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    printf("Test Application Process is Running. PROCTEST=%d\n", 0);
    puts(kNoTestLine);
  } else {
    close(fd);
    long number = proctestFlagRead(kTestFlag);
    printf("Test Application Process is Running. PROCTEST=%d\n", static_cast<int>(number));
    runTest(number);
  }
  // Also reached after a test returns, which keeps this process alive beside the children it
  // forked.
  proctestSleepForever();
}
