// Helpers of the RPC tests: requests built with the client library and edited at the byte level.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "genrpc_client.h"
#include "genrpc_msg.h"

using Bytes = std::vector<uint8_t>;

inline uint32_t get32(const Bytes &m, size_t at) {
  uint32_t v;
  memcpy(&v, m.data() + at, sizeof v);
  return v;
}

inline void put32(Bytes &m, size_t at, uint32_t v) { memcpy(m.data() + at, &v, sizeof v); }

// Byte position of argument i's record.
inline size_t argAt(const Bytes &m, uint32_t i) {
  return GENRPC_HDR_LEN + get32(m, offsetof(genrpcMsgHdr, argOffset) + 4 * i);
}

// Sets totalLen to the size and recomputes the trailer, as a well-behaved client would.
inline void seal(Bytes &m) {
  put32(m, 0, static_cast<uint32_t>(m.size()));
  put32(m, m.size() - 4, genrpccomCrc32(m.data(), static_cast<uint32_t>(m.size() - 4)));
}

inline Bytes request(int32_t group, int32_t func, const std::vector<genrpcArg> &args) {
  Bytes m;
  genrpcRequestBuild(m, group, func, 0x5EED, args);
  return m;
}
