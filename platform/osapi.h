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
