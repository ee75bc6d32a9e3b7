// What every traceroute RPC handler does with its arguments: records made from a layout, inputs
// read and outputs written through aligned locals (argument offsets need not be aligned), and the
// result code stored for argument 0. Shared by the group 3 and group 7 tables.
#pragma once
#include <cstdint>
#include <cstring>

#include "bufdesc.h"
#include "genrpc_msg.h"
#include "traceroute_rpc_layout.h"

// The function record of a handler, from its function's layout.
constexpr rpcsrvSpec trSpec(rpcsrvHandler_t handler, const trFuncLayout &f) {
  rpcsrvSpec s{};
  s.handler = handler;
  s.numArgs = f.numArgs;
  for (int32_t i = 0; i < f.numArgs; i++) s.argKind[i] = f.args[static_cast<size_t>(i)].kind;
  s.absentOk = f.absentOk();
  s.bufMinLen = f.bufMinLen;
  return s;
}

// True when s is the record of function n's layout l (the check each table's slots pass).
constexpr bool trSpecMatches(const rpcsrvSpec *s, const trFuncLayout *l, int32_t n) {
  if (l->func != n || s->numArgs != l->numArgs || s->absentOk != l->absentOk() ||
      s->bufMinLen != l->bufMinLen) {
    return false;
  }
  for (int32_t i = 0; i < l->numArgs; i++) {
    if (s->argKind[i] != l->args[static_cast<size_t>(i)].kind) return false;
  }
  return true;
}

inline uint16_t in16(const bufDesc *d) {
  uint16_t v;
  memcpy(&v, d->data, sizeof v);
  return v;
}

inline uint32_t in32(const bufDesc *d) {
  uint32_t v;
  memcpy(&v, d->data, sizeof v);
  return v;
}

// An output (or in/out) scalar: loaded from the message, stored back when the handler ends, so
// that an operation that fails and writes nothing leaves the bytes as they came.
template <typename T>
struct trOut {
  bufDesc *d;
  T v;
  explicit trOut(bufDesc *desc) : d(desc) { memcpy(&v, d->data, sizeof v); }
  ~trOut() { memcpy(d->data, &v, sizeof v); }
  trOut(const trOut &) = delete;
  trOut &operator=(const trOut &) = delete;
};

// Stores the operation's result code for argument 0 and returns it.
inline int32_t trResult(uint8_t *retArea, int32_t rc) {
  memcpy(retArea, &rc, sizeof rc);
  return rc;
}
