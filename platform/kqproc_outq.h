// Bounded output queue of one stream: any thread enqueues without ever waiting on the stream,
// one writer thread per stream writes, and what did not fit is counted and reported in sequence.
#pragma once
#include <pthread.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

constexpr int KQPROC_OUTQ_TAGS = 2;              // kinds of record a stream counts drops of
constexpr size_t KQPROC_OUTQ_BYTES = 1536 * 1024;  // ring room: 4096 entries of 384 bytes
constexpr size_t KQPROC_OUTQ_ENTRIES = 4096;      // records one stream holds at most
constexpr size_t KQPROC_OUTQ_REC_MAX = 4096;      // a longer record is cut there

// What the writer thread does with the stream. Called only on the writer thread, no lock held.
struct kqprocOutqOps {
  // Writes one record; may block for as long as the stream does.
  void (*write)(const char *data, size_t len, uint8_t tag);
  // Says that count records of tag were dropped at this point of the sequence.
  void (*dropped)(uint8_t tag, unsigned long count);
  // Optional: runs whenever the queue is empty; returns the milliseconds until it wants to run
  // again, or -1 for not until the next record.
  long (*idle)(void);
};

// One stream's queue. Define it with KQPROC_OUTQ_INIT(ops) at namespace scope: it holds only
// trivially destructible state, so the writer may go on running while the process exits.
struct kqprocOutq {
  const kqprocOutqOps *ops;
  pthread_mutex_t lock;
  pthread_cond_t ready;  // a record arrived
  pthread_cond_t idle;   // the queue became empty and the writer is not writing
  size_t head;           // byte offset of the oldest record in ring
  size_t used;           // bytes held
  size_t count;          // records held
  unsigned long dropped[KQPROC_OUTQ_TAGS];  // drops not yet attached to a record
  bool writing;          // the writer holds a record taken from the ring
  bool writerStarted;
  bool registered;       // known to the fork and exit handlers
  char ring[KQPROC_OUTQ_BYTES];
};

#define KQPROC_OUTQ_INIT(opsPtr)                                                        \
  {                                                                                     \
    (opsPtr), PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,                      \
        PTHREAD_COND_INITIALIZER, 0, 0, 0, {}, false, false, false, {}                  \
  }

// Queues one record (cut to KQPROC_OUTQ_REC_MAX); false when it did not fit and was counted as
// dropped. Starts the writer thread on first use (again in a forked child).
bool kqprocOutqPut(kqprocOutq *q, uint8_t tag, const char *data, size_t len);
// Waits until every record queued so far is written, at most timeoutMs; true when it was.
bool kqprocOutqFlush(kqprocOutq *q, int timeoutMs);
// For the write steps: writes the pieces whole in as few calls as the descriptor takes (one
// for a line that fits a pipe's atomic size), retrying interruptions and, should someone have
// made the shared descriptor non-blocking, waiting for room. Gives up when the stream is gone.
void kqprocOutqWriteAll(int fd, iovec *iov, int count);
