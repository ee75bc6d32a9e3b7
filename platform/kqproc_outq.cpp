// Bounded output queue of one stream, written by a thread of its own. Producers never wait on the
// stream (a pipe nobody reads, a stalled journal); the descriptors stay blocking, since they are
// shared with whoever started the process.
#include "kqproc_outq.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct RecHdr {
  uint32_t len;
  uint8_t tag;
  unsigned long droppedBefore[KQPROC_OUTQ_TAGS];
};

constexpr int kMaxQueues = 4;  // a process has two streams; the rest is room for tests
constexpr int kExitFlushMs = 2000;  // what a stalled stream may hold up the exit

pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
kqprocOutq *queues[kMaxQueues];
int queueCount = 0;

void ringIn(kqprocOutq *q, size_t at, const void *src, size_t n) {
  at %= KQPROC_OUTQ_BYTES;
  size_t first = n < KQPROC_OUTQ_BYTES - at ? n : KQPROC_OUTQ_BYTES - at;
  memcpy(q->ring + at, src, first);
  memcpy(q->ring, static_cast<const char *>(src) + first, n - first);
}

void ringOut(const kqprocOutq *q, size_t at, void *dst, size_t n) {
  at %= KQPROC_OUTQ_BYTES;
  size_t first = n < KQPROC_OUTQ_BYTES - at ? n : KQPROC_OUTQ_BYTES - at;
  memcpy(dst, q->ring + at, first);
  memcpy(static_cast<char *>(dst) + first, q->ring, n - first);
}

// Takes the oldest record out of the ring; the caller holds the lock.
size_t takeRecord(kqprocOutq *q, RecHdr *hdr, char *data) {
  ringOut(q, q->head, hdr, sizeof *hdr);
  ringOut(q, q->head + sizeof *hdr, data, hdr->len);
  size_t total = sizeof *hdr + hdr->len;
  q->head = (q->head + total) % KQPROC_OUTQ_BYTES;
  q->used -= total;
  q->count--;
  return hdr->len;
}

bool takeDropped(kqprocOutq *q, unsigned long out[KQPROC_OUTQ_TAGS]) {
  bool any = false;
  for (int t = 0; t < KQPROC_OUTQ_TAGS; t++) {
    out[t] = q->dropped[t];
    q->dropped[t] = 0;
    any = any || out[t] != 0;
  }
  return any;
}

void reportDropped(const kqprocOutq *q, const unsigned long counts[KQPROC_OUTQ_TAGS]) {
  for (int t = 0; t < KQPROC_OUTQ_TAGS; t++) {
    if (counts[t] != 0) q->ops->dropped(static_cast<uint8_t>(t), counts[t]);
  }
}

void deadlineIn(long ms, timespec *at) {
  clock_gettime(CLOCK_REALTIME, at);
  at->tv_sec += ms / 1000;
  at->tv_nsec += (ms % 1000) * 1000000L;
  if (at->tv_nsec >= 1000000000L) {
    at->tv_sec++;
    at->tv_nsec -= 1000000000L;
  }
}

// With nothing queued: reports drops that no later record carried, tells flushers, runs the idle
// step and waits. The caller holds the lock, which is given while calling out.
void waitForRecord(kqprocOutq *q) {
  unsigned long counts[KQPROC_OUTQ_TAGS];
  if (takeDropped(q, counts)) {
    q->writing = true;
    pthread_mutex_unlock(&q->lock);
    reportDropped(q, counts);
    pthread_mutex_lock(&q->lock);
    return;
  }
  q->writing = false;
  pthread_cond_broadcast(&q->idle);
  long ms = -1;
  if (q->ops->idle != nullptr) {
    pthread_mutex_unlock(&q->lock);
    ms = q->ops->idle();
    pthread_mutex_lock(&q->lock);
  }
  if (q->count != 0) return;
  if (ms < 0) {
    pthread_cond_wait(&q->ready, &q->lock);
  } else {
    timespec at{};
    deadlineIn(ms, &at);
    pthread_cond_timedwait(&q->ready, &q->lock, &at);
  }
}

void *writerMain(void *arg) {
  auto *q = static_cast<kqprocOutq *>(arg);
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
  char data[KQPROC_OUTQ_REC_MAX];
  pthread_mutex_lock(&q->lock);
  for (;;) {
    if (q->count == 0) {
      waitForRecord(q);
      continue;
    }
    RecHdr hdr{};
    size_t len = takeRecord(q, &hdr, data);
    q->writing = true;
    pthread_mutex_unlock(&q->lock);
    reportDropped(q, hdr.droppedBefore);
    q->ops->write(data, len, hdr.tag);
    pthread_mutex_lock(&q->lock);
  }
  return nullptr;
}

// The writer starts with every signal blocked: handlers run in the threads that do the work.
bool startWriter(kqprocOutq *q) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  bool ok = pthread_create(&tid, &attr, writerMain, q) == 0;
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void beforeFork() {
  pthread_mutex_lock(&registryLock);
  for (int i = 0; i < queueCount; i++) pthread_mutex_lock(&queues[i]->lock);
}

void afterForkInParent() {
  for (int i = 0; i < queueCount; i++) pthread_mutex_unlock(&queues[i]->lock);
  pthread_mutex_unlock(&registryLock);
}

// The child has no writer: what the parent had queued is the parent's to write.
void afterForkInChild() {
  for (int i = 0; i < queueCount; i++) {
    kqprocOutq *q = queues[i];
    pthread_mutex_init(&q->lock, nullptr);
    pthread_cond_init(&q->ready, nullptr);
    pthread_cond_init(&q->idle, nullptr);
    q->head = q->used = q->count = 0;
    memset(q->dropped, 0, sizeof q->dropped);
    q->writing = false;
    q->writerStarted = false;
  }
  pthread_mutex_init(&registryLock, nullptr);
}

// What was queued before exit() is written, unless a stream stays stalled.
void flushAtExit() {
  pthread_mutex_lock(&registryLock);
  int n = queueCount;
  pthread_mutex_unlock(&registryLock);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  // Twice: one stream's writer may report its drops on another.
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < n; i++) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      if (spent >= kExitFlushMs) return;
      kqprocOutqFlush(queues[i], static_cast<int>(kExitFlushMs - spent));
    }
  }
}

void registerQueue(kqprocOutq *q) {
  pthread_mutex_lock(&registryLock);
  if (!__atomic_load_n(&q->registered, __ATOMIC_ACQUIRE) && queueCount < kMaxQueues) {
    if (queueCount == 0) {
      pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
      atexit(flushAtExit);
    }
    queues[queueCount++] = q;
    __atomic_store_n(&q->registered, true, __ATOMIC_RELEASE);
  }
  pthread_mutex_unlock(&registryLock);
}

}  // namespace

bool kqprocOutqPut(kqprocOutq *q, uint8_t tag, const char *data, size_t len) {
  if (!__atomic_load_n(&q->registered, __ATOMIC_ACQUIRE)) registerQueue(q);
  if (tag >= KQPROC_OUTQ_TAGS) tag = 0;
  if (len > KQPROC_OUTQ_REC_MAX) len = KQPROC_OUTQ_REC_MAX;
  RecHdr hdr{static_cast<uint32_t>(len), tag, {}};
  pthread_mutex_lock(&q->lock);
  if (!q->writerStarted) q->writerStarted = startWriter(q);
  bool fits = q->writerStarted && q->count < KQPROC_OUTQ_ENTRIES &&
              q->used + sizeof hdr + len <= KQPROC_OUTQ_BYTES;
  if (fits) {
    memcpy(hdr.droppedBefore, q->dropped, sizeof hdr.droppedBefore);
    memset(q->dropped, 0, sizeof q->dropped);
    ringIn(q, q->head + q->used, &hdr, sizeof hdr);
    ringIn(q, q->head + q->used + sizeof hdr, data, len);
    q->used += sizeof hdr + len;
    q->count++;
    pthread_cond_signal(&q->ready);
  } else {
    q->dropped[tag]++;
  }
  pthread_mutex_unlock(&q->lock);
  return fits;
}

bool kqprocOutqFlush(kqprocOutq *q, int timeoutMs) {
  int oldState = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
  timespec at{};
  deadlineIn(timeoutMs, &at);
  pthread_mutex_lock(&q->lock);
  bool idle = true;
  while (q->writerStarted && (q->count != 0 || q->writing)) {
    if (pthread_cond_timedwait(&q->idle, &q->lock, &at) != 0) {
      idle = q->count == 0 && !q->writing;
      break;
    }
  }
  pthread_mutex_unlock(&q->lock);
  pthread_setcancelstate(oldState, nullptr);
  return idle;
}

void kqprocOutqWriteAll(int fd, iovec *iov, int count) {
  while (count > 0) {
    ssize_t w = writev(fd, iov, count);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (w <= 0) return;  // the reader is gone (EPIPE, SIGPIPE being ignored) or fd is closed
    size_t done = static_cast<size_t>(w);
    while (count > 0 && done >= iov->iov_len) {
      done -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char *>(iov->iov_base) + done;
      iov->iov_len -= done;
    }
  }
}
