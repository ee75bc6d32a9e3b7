// CRC-32 of IEEE 802.3: reflected polynomial 0xEDB88320, preset all ones, result complemented.
#include <array>

#include "genrpc_msg.h"

namespace {

// Entry n is what eight single-bit steps make of byte n, so genrpccomCrc32 can advance a whole
// byte per lookup.
constexpr std::array<uint32_t, 256> crcTableMake() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

}  // namespace

constexpr std::array<uint32_t, 256> crctable = crcTableMake();
static_assert(crctable[1] == 0x77073096u && crctable[255] == 0x2D02EF8Du, "standard table");

// A length of 0 returns 0, as preset and complement cancel.
uint32_t genrpccomCrc32(const uint8_t *buffer, uint32_t length) {
  uint32_t c = 0xFFFFFFFFu;
  // A first byte of 0x00 picks entry 0xFF: 0x2D02EF8D ^ 0x00FFFFFF = 0x2DFD1072.
  for (uint32_t i = 0; i < length; i++) c = crctable[(c ^ buffer[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}
