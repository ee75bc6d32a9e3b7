// Waiting on a condition with the osapi time-out convention: -1 for ever, 0 not at all, else ms.
#pragma once
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

// The CLOCK_MONOTONIC time waitMs milliseconds from now.
timespec osapiDeadlineAfter(int32_t waitMs);
// Initialises a condition variable that times out on CLOCK_MONOTONIC.
void osapiCondInit(pthread_cond_t *cond);

// Waits with lock held until ready() holds; false on time-out.
template <typename Ready>
bool osapiWaitFor(pthread_cond_t *cond, pthread_mutex_t *lock, int32_t waitMs, Ready ready) {
  if (waitMs < 0) {
    while (!ready()) pthread_cond_wait(cond, lock);
    return true;
  }
  if (ready()) return true;
  if (waitMs == 0) return false;
  timespec deadline = osapiDeadlineAfter(waitMs);
  while (!ready()) {
    if (pthread_cond_timedwait(cond, lock, &deadline) == ETIMEDOUT) return ready();
  }
  return true;
}

// Holds lock while alive, with cancellation disabled: a cancelled waiter would leave it held.
struct osapiLockGuard {
  pthread_mutex_t *lock;
  int oldState = 0;
  explicit osapiLockGuard(pthread_mutex_t *m) : lock(m) {
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &oldState);
    pthread_mutex_lock(lock);
  }
  ~osapiLockGuard() {
    pthread_mutex_unlock(lock);
    pthread_setcancelstate(oldState, nullptr);
  }
  osapiLockGuard(const osapiLockGuard &) = delete;
  osapiLockGuard &operator=(const osapiLockGuard &) = delete;
};
