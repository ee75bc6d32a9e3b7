// Flood suppression of the log writer, counted per second of the entries' own time stamps.
#include "kqproc_log_flood.h"

#include <cstring>

namespace {

// FNV-1a: a cheap first test before the byte comparison that decides.
uint64_t hashOf(const char *p, size_t len) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < len; i++) {
    h ^= static_cast<unsigned char>(p[i]);
    h *= 1099511628211ull;
  }
  return h;
}

// Setting used to 0 is what frees the slots; their old bytes stay until a new entry overwrites
// them, so the summaries have to go out first.
void endSecond(kqprocFlood *f, kqprocFloodEmit emit, void *ctx) {
  for (int i = 0; i < f->used; i++) {
    const kqprocFloodSlot &s = f->slots[i];
    if (s.suppressed != 0) emit(s.key, s.prefixLen, s.suppressed, ctx);
  }
  f->used = 0;
}

kqprocFloodSlot *findSlot(kqprocFlood *f, uint64_t h, const char *key, size_t len) {
  for (int i = 0; i < f->used; i++) {
    kqprocFloodSlot &s = f->slots[i];
    if (s.hash == h && s.len == len && memcmp(s.key, key, len) == 0) return &s;
  }
  return nullptr;
}

}  // namespace

bool kqprocFloodPass(kqprocFlood *f, int64_t sec, const char *key, size_t len, size_t prefixLen,
                     kqprocFloodEmit emit, void *ctx) {
  // Any other second ends the count, an earlier one included, so an entry stamped before its
  // predecessor also starts afresh.
  if (sec != f->second) {
    endSecond(f, emit, ctx);
    f->second = sec;
  }
  // Such a key would not fit a slot, so it is let through uncounted; this check also bounds the
  // memcpy below.
  if (len > KQPROC_OUTQ_REC_MAX) return true;
  uint64_t h = hashOf(key, len);
  kqprocFloodSlot *s = findSlot(f, h, key, len);
  if (s == nullptr) {
    if (f->used == KQPROC_FLOOD_SLOTS) return true;
    s = &f->slots[f->used++];
    s->hash = h;
    s->len = static_cast<uint32_t>(len);
    s->prefixLen = static_cast<uint32_t>(prefixLen < len ? prefixLen : len);
    s->written = 0;
    s->suppressed = 0;
    memcpy(s->key, key, len);
  }
  // With 250 identical entries in one second, 100 are written and 150 are held back, and the
  // summary later reports 150.
  if (s->written < KQPROC_FLOOD_LIMIT) {
    s->written++;
    return true;
  }
  s->suppressed++;
  return false;
}

bool kqprocFloodTick(kqprocFlood *f, int64_t nowSec, kqprocFloodEmit emit, void *ctx) {
  if (nowSec != f->second) {
    endSecond(f, emit, ctx);
    f->second = nowSec;
  }
  // Tells the caller to come back: without a further tick or entry, these summaries would stay
  // unsent.
  for (int i = 0; i < f->used; i++) {
    if (f->slots[i].suppressed != 0) return true;
  }
  return false;
}
