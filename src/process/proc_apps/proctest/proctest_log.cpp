// Self-tests of logging: the process log and plain log files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kqproc.h"
#include "proctest.h"

namespace {

constexpr const char *kSyslogCountFlag = "/tmp/debug-flags/PROC_SYSLOG_COUNT";
constexpr const char *kTestAppFile = "../../../../src/process/proc_apps/proctest/test_app";
constexpr int kLogRecordSize = 80;
constexpr int kLogRecords = 300;

bool writeRecord(int fd, const char *record) {
  return write(fd, record, kLogRecordSize) == kLogRecordSize;
}

// One pass: 300 records, each three times to the first file and once to the second.
void writeLogPass(int fd1, int fd2) {
  for (int k = 0; k < kLogRecords; k++) {
    char record[kLogRecordSize] = {};
    snprintf(record, kLogRecordSize - 1, "Test Log Entry %d\n", k);
    for (int i = 0; i < 3; i++) writeRecord(fd1, record);
    writeRecord(fd2, record);
  }
}

}  // namespace

void syslog_test(void) {
  long count = proctestFlagRead(kSyslogCountFlag);
  printf("Runinng SYSLOG test. PROC_SYSLOG_COUNT=%d\n", static_cast<int>(count));
  // N gives N + 1 messages, 0 logs for ever and a negative N one message.
  for (long k = 0;; k++) {
    kqproc_logf(4, 0, kTestAppFile, __LINE__, "Test Message:%d", static_cast<int>(k));
    if (count != 0 && k >= count) break;
  }
}

void debug_log_test(void) {
  for (;;) {
    int fd1 = open("/tmp/logs/test1.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0777);
    if (fd1 < 0) {
      perror("open - fd1");
      return;
    }
    int fd2 = open("/tmp/logs/test2.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0777);
    if (fd2 < 0) {
      perror("open - fd2");
      close(fd1);
      return;
    }
    writeLogPass(fd1, fd2);
    close(fd1);
    close(fd2);
    sleep(1);
  }
}
