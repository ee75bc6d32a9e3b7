// Standard output as a queued stream, and the log entries that count what it had to drop.
#include "kqproc_stdout.h"

#include <unistd.h>

#include "kqproc.h"
#include "kqproc_outq.h"

namespace {

constexpr const char *kSourceFile = "platform/kqproc_stdout";

// Errors writing the process's own standard output have nowhere to be reported.
void writeRecord(const char *data, size_t len, uint8_t /*tag*/) {
  iovec iov{const_cast<char *>(data), len};
  kqprocOutqWriteAll(STDOUT_FILENO, &iov, 1);
}

void reportDropped(uint8_t tag, unsigned long count) {
  if (tag == KQPROC_STDOUT_REPORT) {
    kqproc_logf(4, 1000, kSourceFile, __LINE__, "%lu probe reports dropped: output too slow",
                count);
  } else {
    kqproc_logf(4, 0, kSourceFile, __LINE__, "%lu output entries dropped: stdout too slow.",
                count);
  }
}

constexpr kqprocOutqOps kStdoutOps{writeRecord, reportDropped, nullptr};
kqprocOutq stdoutQueue = KQPROC_OUTQ_INIT(&kStdoutOps);

}  // namespace

bool kqprocStdoutPut(kqprocStdoutTag tag, const char *data, size_t len) {
  bool all = true;
  while (len > 0) {
    size_t piece = len < KQPROC_OUTQ_REC_MAX ? len : KQPROC_OUTQ_REC_MAX;
    all = kqprocOutqPut(&stdoutQueue, tag, data, piece) && all;
    data += piece;
    len -= piece;
  }
  return all;
}

bool kqprocStdoutFlush(int timeoutMs) { return kqprocOutqFlush(&stdoutQueue, timeoutMs); }
