// Standard output as a queued stream: the management client's reports and what threads outside
// the debug shell print reach file descriptor 1 through one writer thread, so none of them waits.
#pragma once
#include <cstddef>
#include <cstdint>

enum kqprocStdoutTag : uint8_t {
  KQPROC_STDOUT_TEXT = 0,    // printed output (the RPC layer's diagnostics, among others)
  KQPROC_STDOUT_REPORT = 1,  // one probe report line of the management client
};

// Queues bytes for standard output, in pieces of at most one record each; false when any piece
// did not fit (it is counted, and the count is logged once the stream flows again).
bool kqprocStdoutPut(kqprocStdoutTag tag, const char *data, size_t len);
// Waits until what was queued so far is written, at most timeoutMs; true when it was.
bool kqprocStdoutFlush(int timeoutMs);
