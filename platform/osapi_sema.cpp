// Mutexes and counting semaphores share one handle type, so take and give serve both.
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "osapi.h"
#include "osapi_wait.h"

namespace {

enum class SemaKind { Mutex, Counting };

struct osapiSema {
  SemaKind kind;
  pthread_mutex_t lock;
  pthread_cond_t changed;
  int32_t count;       // counting: available units
  bool held;           // mutex: someone holds it
  pthread_t owner;     // mutex: the holder
  uint32_t depth;      // mutex: times the holder has taken it
};

osapiSema *semaNew(SemaKind kind, int32_t count) {
  auto *s = new (std::nothrow) osapiSema{};
  if (s == nullptr) return nullptr;
  s->kind = kind;
  s->count = count;
  pthread_mutex_init(&s->lock, nullptr);
  osapiCondInit(&s->changed);
  return s;
}

bool available(const osapiSema *s) {
  if (s->kind == SemaKind::Counting) return s->count > 0;
  return !s->held || pthread_equal(s->owner, pthread_self());
}

void acquire(osapiSema *s) {
  if (s->kind == SemaKind::Counting) {
    s->count--;
  } else {
    s->held = true;
    s->owner = pthread_self();
    s->depth++;
  }
}

}  // namespace

osapiSema_t osapiSemaMCreate(int32_t /*options*/) { return semaNew(SemaKind::Mutex, 0); }

osapiSema_t osapiSemaCCreate(int32_t /*options*/, int32_t initialCount) {
  if (initialCount < 0) return nullptr;
  return semaNew(SemaKind::Counting, initialCount);
}

int osapiSemaTake(osapiSema_t handle, int32_t waitMs) {
  auto *s = static_cast<osapiSema *>(handle);
  if (s == nullptr) return 1;
  // Waiting here is not a cancellation point: a cancelled taker would leave s->lock held.
  osapiLockGuard guard(&s->lock);
  bool got = osapiWaitFor(&s->changed, &s->lock, waitMs, [s] { return available(s); });
  if (got) acquire(s);
  return got ? 0 : 1;
}

int osapiSemaGive(osapiSema_t handle) {
  auto *s = static_cast<osapiSema *>(handle);
  if (s == nullptr) return 1;
  int rc = 0;
  pthread_mutex_lock(&s->lock);
  if (s->kind == SemaKind::Counting) {
    s->count++;
    pthread_cond_signal(&s->changed);
  } else if (!s->held || !pthread_equal(s->owner, pthread_self())) {
    rc = 1;
  } else if (--s->depth == 0) {
    s->held = false;
    pthread_cond_signal(&s->changed);
  }
  pthread_mutex_unlock(&s->lock);
  return rc;
}

int osapiSemaDelete(osapiSema_t handle) {
  auto *s = static_cast<osapiSema *>(handle);
  if (s == nullptr) return 1;
  pthread_mutex_lock(&s->lock);
  bool busy = s->kind == SemaKind::Mutex && s->held;
  pthread_mutex_unlock(&s->lock);
  if (busy) return 1;
  pthread_cond_destroy(&s->changed);
  pthread_mutex_destroy(&s->lock);
  delete s;
  return 0;
}
