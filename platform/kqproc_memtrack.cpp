// Memory tracking. Normal builds count by standing in front of the C library's allocator (its
// __libc_* entry points do the work); sanitizer builds keep the sanitizer's allocator and count
// through its allocation hooks instead.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "kqproc.h"
#include "kqproc_sigsafe.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KQ_MEMTRACK_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KQ_MEMTRACK_HOOKS 1
#endif
#endif

namespace {

std::atomic<bool> tracking{false};
std::atomic<unsigned long> allocCount{0}, freeCount{0}, reallocCount{0}, byteCount{0};
std::atomic<pid_t> exitReportPid{0};

// Bytes only add up: a free takes nothing off, so the total is what was requested since tracking
// began, not what is in use.
inline void countAlloc(size_t bytes) {
  if (!tracking.load(std::memory_order_relaxed)) return;
  allocCount.fetch_add(1, std::memory_order_relaxed);
  byteCount.fetch_add(bytes, std::memory_order_relaxed);
}

// The block's origin is unknown here, so freeing one allocated before tracking began counts too,
// and frees can exceed allocs.
inline void countFree() {
  if (tracking.load(std::memory_order_relaxed)) freeCount.fetch_add(1, std::memory_order_relaxed);
}

// Async-signal-safe: atomics and write(2) only.
void report() {
  // The line is built on the stack, so reporting does not change the counts it prints. The
  // counters are read one after another; with other threads allocating, they need not belong to
  // the same instant.
  kqprocSafeLine line{};
  kqprocSafeAppend(&line, "*** memtrack of pid ");
  kqprocSafeAppendNumber(&line, getpid());
  kqprocSafeAppend(&line, ": allocs ");
  kqprocSafeAppendNumber(&line, static_cast<long>(allocCount.load()));
  kqprocSafeAppend(&line, " frees ");
  kqprocSafeAppendNumber(&line, static_cast<long>(freeCount.load()));
  kqprocSafeAppend(&line, " reallocs ");
  kqprocSafeAppendNumber(&line, static_cast<long>(reallocCount.load()));
  kqprocSafeAppend(&line, " bytes ");
  kqprocSafeAppendNumber(&line, static_cast<long>(byteCount.load()));
  kqprocSafeAppend(&line, "\n");
  kqprocSafeFlush(&line);
}

void onReportSignal(int /*sig*/) {
  // The signal may land between a failed call and the interrupted code's look at errno, which the
  // write in report() could overwrite.
  int savedErrno = errno;
  report();
  errno = savedErrno;
}

// A child that started tracking again registers its own report; the inherited one stays silent.
void reportAtExit() {
  // A forked child inherits both the exit handler and the parent's pid stored here; if it never
  // starts tracking itself, the pids differ and it prints nothing.
  if (exitReportPid.load() == getpid()) report();
}

#ifdef KQ_MEMTRACK_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
void hookAlloc(const volatile void * /*p*/, size_t size) { countAlloc(size); }
void hookFree(const volatile void * /*p*/) { countFree(); }
#endif

}  // namespace

extern "C" int kqproc_memtrack_init(void) {
#ifdef KQ_MEMTRACK_HOOKS
  // A static initializer runs once, so later calls only reset the counts, and a failed
  // installation makes every call return 1.
  static bool hooked = __sanitizer_install_malloc_and_free_hooks(hookAlloc, hookFree) != 0;
  if (!hooked) return 1;
#endif
  allocCount = 0;
  freeCount = 0;
  reallocCount = 0;
  byteCount = 0;
  tracking = true;
  struct sigaction sa {};
  sa.sa_handler = onReportSignal;
  sigemptyset(&sa.sa_mask);
  // Lets system calls that support restarting resume after the report instead of failing with
  // EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
  // A repeated call in the same process finds its own pid here and registers no second handler.
  if (exitReportPid.exchange(getpid()) != getpid()) atexit(reportAtExit);
  return 0;
}

kqprocMemtrackCounts kqprocMemtrackGet(void) {
  return {allocCount.load(), freeCount.load(), reallocCount.load(), byteCount.load()};
}

#ifndef KQ_MEMTRACK_HOOKS
namespace {

// Adds the whole new size, not the growth: malloc(100) followed by a realloc to 150 gives 1 alloc,
// 1 realloc and 250 bytes.
inline void countRealloc(size_t bytes) {
  if (!tracking.load(std::memory_order_relaxed)) return;
  reallocCount.fetch_add(1, std::memory_order_relaxed);
  byteCount.fetch_add(bytes, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
// The wrappers below must call these names; calling malloc or free from their own replacements
// would recurse.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void __libc_free(void *ptr);
void *__libc_memalign(size_t alignment, size_t size);
void *__libc_valloc(size_t size);
void *__libc_pvalloc(size_t size);

void *malloc(size_t size) {
  void *p = __libc_malloc(size);
  if (p != nullptr) countAlloc(size);
  return p;
}

void *calloc(size_t n, size_t size) {
  void *p = __libc_calloc(n, size);
  if (p != nullptr) countAlloc(n * size);  // no overflow: calloc refused it
  return p;
}

// Counted by effect: a null ptr is an allocation, size 0 a free, anything else a realloc. A failed
// resize counts as nothing, since the old block stays valid.
void *realloc(void *ptr, size_t size) {
  void *p = __libc_realloc(ptr, size);
  if (ptr == nullptr) {
    if (p != nullptr) countAlloc(size);
  } else if (size == 0) {
    countFree();  // glibc frees the block and returns nothing
  } else if (p != nullptr) {
    countRealloc(size);
  }
  return p;
}

void free(void *ptr) {
  if (ptr != nullptr) countFree();
  __libc_free(ptr);
}

void *memalign(size_t alignment, size_t size) {
  void *p = __libc_memalign(alignment, size);
  if (p != nullptr) countAlloc(size);
  return p;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

void *valloc(size_t size) {
  void *p = __libc_valloc(size);
  if (p != nullptr) countAlloc(size);
  return p;
}

// Counts the size asked for, although the block itself is rounded up to whole pages.
void *pvalloc(size_t size) {
  void *p = __libc_pvalloc(size);
  if (p != nullptr) countAlloc(size);
  return p;
}

int posix_memalign(void **out, size_t alignment, size_t size) {
  // With 8-byte pointers, 4 fails the first test and 24 the second (24 & 23 is 16). Zero passes
  // both, hence the third.
  if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) {
    return EINVAL;
  }
  // Counting happens inside memalign, so none is added here. On failure *out is left untouched.
  void *p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"
#endif

extern "C" void cfree(void *ptr) { free(ptr); }
