// Self-tests of memory: the allocator calls under memory tracking, and the address-space limit.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kqproc.h"
#include "proctest.h"

void *mem_list = nullptr;

namespace {

constexpr const char *kMaxMemFlag = "/tmp/debug-flags/PROC_MAX_MEM";
constexpr size_t kBlockSize = 102400;

void freeMemList() {
  while (mem_list != nullptr) {
    void *next = nullptr;
    memcpy(&next, mem_list, sizeof next);
    free(mem_list);
    mem_list = next;
  }
}

// Zero-filled and linked at the head of mem_list; false when out of memory.
bool holdBlock() {
  void *block = malloc(kBlockSize);
  if (block == nullptr) return false;
  memset(block, 0, kBlockSize);
  memcpy(block, &mem_list, sizeof mem_list);
  mem_list = block;
  return true;
}

}  // namespace

void setrlimit_test(void) {
  long limit = proctestFlagRead(kMaxMemFlag);
  rlimit rl{};
  if (getrlimit(RLIMIT_AS, &rl) != 0) {
    perror("getrlimit");
    rl.rlim_max = 0;
    rl.rlim_cur = 0;
  }
  printf("Runinng SETRLIMIT test. PROC_MAX_MEM=%lu, rlim_max=%lu, rlim_cur=%lu\n",
         static_cast<unsigned long>(limit), static_cast<unsigned long>(rl.rlim_max),
         static_cast<unsigned long>(rl.rlim_cur));
  // Compared as signed: a negative limit stops after the first block instead of never.
  long total = 0;
  for (;;) {
    printf("Allocated %lu bytes\n", static_cast<unsigned long>(total));
    if (!holdBlock()) {
      puts("Out of Memory.");
      break;
    }
    total += static_cast<long>(kBlockSize);
    if (limit != 0 && total > limit) break;
  }
  freeMemList();
}

void memtrack_test(void) {
  puts("Memtrack Test.");
  void *p1 = malloc(10);
  void *p2 = calloc(2, 20);
  char *p3 = static_cast<char *>(malloc(13));
  if (p3 != nullptr) memcpy(p3, "Hello There!", 13);
  void *p4 = memalign(4, 100);
  void *p5 = valloc(110);
  void *p6 = nullptr;
  if (posix_memalign(&p6, 8, 120) != 0) p6 = nullptr;
  // The earlier results are printed after later reallocs moved or freed them: keep their text.
  char r1Text[32], r2Text[32];
  void *r1 = realloc(nullptr, 200);
  snprintf(r1Text, sizeof r1Text, "%p", r1);
  void *r2 = realloc(r1, 220);
  snprintf(r2Text, sizeof r2Text, "%p", r2);
  void *r3 = realloc(r2, 0);
  printf("p1:%p p2:%p p3:%p p4:%p p5:%p p6:%p\n", p1, p2, static_cast<void *>(p3), p4, p5, p6);
  printf("r1:%s r2:%s r3:%p\n", r1Text, r2Text, r3);
  free(p2);
  cfree(p3);
  // p1, p4, p5 and p6 stay allocated: the tracker's counts show them outstanding.
  if (fork() == 0) proctestSleepForever();
  if (fork() == 0) {
    kqproc_memtrack_init();
    proctestSleepForever();
  }
}
