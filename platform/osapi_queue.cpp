// Message queues of the process support library: a ring of fixed-size slots under one mutex.
#include <pthread.h>

#include <cstring>
#include <new>

#include "osapi.h"
#include "osapi_wait.h"

namespace {

// Bounds that keep capacity * msgSize far from overflow and from exhausting memory.
constexpr uint32_t kMaxCapacity = 1U << 16;
constexpr uint32_t kMaxMsgSize = 1U << 16;

struct osapiQueue {
  pthread_mutex_t lock;
  pthread_cond_t changed;  // a message was queued or taken
  uint32_t capacity;
  uint32_t msgSize;
  uint32_t head;      // slot of the oldest message
  uint32_t count;     // messages queued
  uint32_t waiters;   // threads waiting in send or receive
  uint32_t *lengths;  // bytes of the message in each slot
  unsigned char *slots;
};

unsigned char *slotAt(osapiQueue *q, uint32_t position) {
  return q->slots + static_cast<size_t>((q->head + position) % q->capacity) * q->msgSize;
}

uint32_t lengthAt(const osapiQueue *q, uint32_t position) {
  return q->lengths[(q->head + position) % q->capacity];
}

// Copies the message at position into buf, cut to size bytes.
void copyOut(osapiQueue *q, uint32_t position, void *buf, uint32_t size) {
  uint32_t len = lengthAt(q, position);
  memcpy(buf, slotAt(q, position), len < size ? len : size);
}

// Waits with the lock held; counts as a waiter so that delete refuses meanwhile.
template <typename Ready>
bool waitOn(osapiQueue *q, int32_t waitMs, Ready ready) {
  q->waiters++;
  bool ok = osapiWaitFor(&q->changed, &q->lock, waitMs, ready);
  q->waiters--;
  return ok;
}

}  // namespace

osapiQueue_t osapiMsgQueueCreate(const char * /*name*/, uint32_t capacity, uint32_t msgSize) {
  if (capacity == 0 || capacity > kMaxCapacity || msgSize == 0 || msgSize > kMaxMsgSize)
    return nullptr;
  auto *q = new (std::nothrow) osapiQueue{};
  if (q == nullptr) return nullptr;
  q->lengths = new (std::nothrow) uint32_t[capacity]();
  q->slots = new (std::nothrow) unsigned char[static_cast<size_t>(capacity) * msgSize]();
  if (q->lengths == nullptr || q->slots == nullptr) {
    delete[] q->lengths;
    delete[] q->slots;
    delete q;
    return nullptr;
  }
  q->capacity = capacity;
  q->msgSize = msgSize;
  pthread_mutex_init(&q->lock, nullptr);
  osapiCondInit(&q->changed);
  return q;
}

int osapiMessageSend(osapiQueue_t queue, const void *msg, uint32_t size, int32_t waitMs,
                     uint32_t /*priority*/) {
  auto *q = static_cast<osapiQueue *>(queue);
  if (q == nullptr || msg == nullptr || size == 0 || size > q->msgSize) return 1;
  osapiLockGuard guard(&q->lock);
  if (!waitOn(q, waitMs, [q] { return q->count < q->capacity; })) return 1;
  q->lengths[(q->head + q->count) % q->capacity] = size;
  memcpy(slotAt(q, q->count), msg, size);
  q->count++;
  pthread_cond_broadcast(&q->changed);
  return 0;
}

int osapiMessageReceive(osapiQueue_t queue, void *buf, uint32_t size, int32_t waitMs) {
  auto *q = static_cast<osapiQueue *>(queue);
  if (q == nullptr || buf == nullptr) return 1;
  osapiLockGuard guard(&q->lock);
  if (!waitOn(q, waitMs, [q] { return q->count > 0; })) return 1;
  copyOut(q, 0, buf, size);
  q->head = (q->head + 1) % q->capacity;
  q->count--;
  pthread_cond_broadcast(&q->changed);
  return 0;
}

int osapiMessagePeek(osapiQueue_t queue, void *buf, uint32_t size, uint32_t position) {
  auto *q = static_cast<osapiQueue *>(queue);
  if (q == nullptr || buf == nullptr) return 1;
  osapiLockGuard guard(&q->lock);
  if (position >= q->count) return 1;
  copyOut(q, position, buf, size);
  return 0;
}

int osapiMsgQueueLimitGet(osapiQueue_t queue, uint32_t *limit) {
  auto *q = static_cast<osapiQueue *>(queue);
  if (q == nullptr || limit == nullptr) return 1;
  *limit = q->capacity;  // fixed at creation
  return 0;
}

int osapiMsgQueueGetNumMsgs(osapiQueue_t queue, uint32_t *count) {
  auto *q = static_cast<osapiQueue *>(queue);
  if (q == nullptr || count == nullptr) return 1;
  osapiLockGuard guard(&q->lock);
  *count = q->count;
  return 0;
}

int osapiMsgQueueDelete(osapiQueue_t queue) {
  auto *q = static_cast<osapiQueue *>(queue);
  if (q == nullptr) return 1;
  {
    osapiLockGuard guard(&q->lock);
    if (q->waiters != 0) return 1;
  }
  pthread_cond_destroy(&q->changed);
  pthread_mutex_destroy(&q->lock);
  delete[] q->lengths;
  delete[] q->slots;
  delete q;
  return 0;
}
