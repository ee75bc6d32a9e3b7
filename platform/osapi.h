// Semaphores of the process support library: recursive mutexes and counting semaphores.
#pragma once
#include <cstdint>

using osapiSema_t = void *;  // 0 (nullptr) means "no semaphore"

constexpr int32_t KQ_WAIT_FOREVER = -1;
constexpr int32_t KQ_NO_WAIT = 0;

// A mutex that its holder may take again; 0 on failure.
osapiSema_t osapiSemaMCreate(int32_t options);
// A counting semaphore with the given initial count; 0 on failure.
osapiSema_t osapiSemaCCreate(int32_t options, int32_t initialCount);
// Wait -1 for ever, 0 not at all, otherwise milliseconds. 0 once taken, non-zero otherwise.
int osapiSemaTake(osapiSema_t sema, int32_t waitMs);
// 0 when released; non-zero for a mutex the caller does not hold.
int osapiSemaGive(osapiSema_t sema);
// 0 when deleted; non-zero for a null handle or a mutex that is held.
int osapiSemaDelete(osapiSema_t sema);

// ---- Message queues: fixed capacity, messages of at most msgSize bytes, oldest first ----
using osapiQueue_t = void *;  // 0 (nullptr) means "no queue"

// A queue for capacity messages of up to msgSize bytes each (the name is informative); 0 on failure.
osapiQueue_t osapiMsgQueueCreate(const char *name, uint32_t capacity, uint32_t msgSize);
// Queues size bytes of msg (1..msgSize); waits for room as osapiSemaTake. 0 when queued.
// The last argument (a priority) is accepted and ignored: the queue is first in, first out.
int osapiMessageSend(osapiQueue_t queue, const void *msg, uint32_t size, int32_t waitMs,
                     uint32_t priority);
// Removes the oldest message into buf (at most size bytes); waits as osapiSemaTake. 0 when taken.
int osapiMessageReceive(osapiQueue_t queue, void *buf, uint32_t size, int32_t waitMs);
// Copies the message at position (0 the oldest) into buf, leaving it queued; 1 past the last.
int osapiMessagePeek(osapiQueue_t queue, void *buf, uint32_t size, uint32_t position);
// The capacity, and the number of messages queued now. 0, or 1 for a null queue or output.
int osapiMsgQueueLimitGet(osapiQueue_t queue, uint32_t *limit);
int osapiMsgQueueGetNumMsgs(osapiQueue_t queue, uint32_t *count);
// 0 when deleted; 1 for a null queue or one that a thread is waiting on.
int osapiMsgQueueDelete(osapiQueue_t queue);

// ---- Clocks and sleep ----
uint32_t osapiUpTimeRaw(void);               // seconds since boot
uint32_t osapiUpTimeMillisecondsGet(void);   // milliseconds since boot, wrapping at 2^32
void osapiSleepMSec(uint32_t ms);            // returns after at least ms milliseconds

// ---- Strings: every result fits its buffer ----
// vsnprintf into buf of size bytes; the length the whole text would have had.
int osapiSnprintf(char *buf, uint32_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Copies src into dst of size bytes, cut to size - 1 characters and terminated; returns dst.
char *osapiStrncpy(char *dst, const char *src, uint32_t size);
// Copies at most n characters of src and terminates them: dst must hold n + 1 bytes. Returns dst.
char *osapiStrncpySafe(char *dst, const char *src, uint32_t n);
// Appends src to the text in dst, a buffer of size bytes, cut to fit and terminated; returns dst.
char *osapiStrncat(char *dst, const char *src, uint32_t size);
