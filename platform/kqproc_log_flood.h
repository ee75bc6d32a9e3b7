// Flood suppression of the log writer: an entry byte-identical to one already written
// KQPROC_FLOOD_LIMIT times in the current second is held back, and once that second is over one
// summary per such entry says how many were. Pure logic: the caller passes the time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kqproc_outq.h"

constexpr uint32_t KQPROC_FLOOD_LIMIT = 100;  // copies of one entry written per second
constexpr int KQPROC_FLOOD_SLOTS = 64;        // distinct entries tracked per second

// Receives one summary: the suppressed entry's prefix (severity, component, source) and count.
typedef void (*kqprocFloodEmit)(const char *prefix, size_t prefixLen, unsigned long count,
                                void *ctx);

struct kqprocFloodSlot {
  uint64_t hash;
  uint32_t len;
  uint32_t prefixLen;
  uint32_t written;
  unsigned long suppressed;
  char key[KQPROC_OUTQ_REC_MAX];
};

struct kqprocFlood {
  int64_t second;  // the second being counted
  int used;        // slots filled in it
  kqprocFloodSlot slots[KQPROC_FLOOD_SLOTS];
};

// True when the entry key (its bytes without the time; its first prefixLen bytes name severity,
// component and source) logged in second sec is to be written. An entry of another second first
// ends the current one, emitting its summaries. Once every slot is taken, further distinct
// entries of that second are written untracked.
bool kqprocFloodPass(kqprocFlood *f, int64_t sec, const char *key, size_t len, size_t prefixLen,
                     kqprocFloodEmit emit, void *ctx);
// Ends the current second when nowSec is another one; true while summaries are still pending.
bool kqprocFloodTick(kqprocFlood *f, int64_t nowSec, kqprocFloodEmit emit, void *ctx);
