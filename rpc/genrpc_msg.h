// Local RPC message: a 120-byte header, a self-describing argument area and a CRC-32 trailer.
// All integers are in host byte order; client and server share the machine.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "bufdesc.h"

constexpr int32_t GENRPC_HDR_LEN = 120;
constexpr int32_t GENRPC_ARGAREA_LEN = 131072;  // 128 KiB
constexpr int32_t GENRPC_CRC_LEN = 4;
constexpr int32_t GENRPC_MSG_MAX = GENRPC_HDR_LEN + GENRPC_ARGAREA_LEN + GENRPC_CRC_LEN;
constexpr int32_t GENRPC_HDRONLY_LEN = GENRPC_HDR_LEN + GENRPC_CRC_LEN;  // header-only reply
constexpr uint32_t GENRPC_MAX_ARGS = 21;
constexpr int32_t GENRPC_FTABLE_SIZE = 32;  // function slots per group
constexpr int32_t GENRPC_RET_AREA_LEN = 16;
constexpr int32_t GENRPC_ARG_ABSENT = -2;  // argLen of an argument without data
constexpr int32_t GENRPC_ARG_HDR_LEN = 4;  // the argLen field of an argument record

// Argument kinds of an rpcsrvSpec record.
constexpr int16_t GENRPC_KIND_NONE = 0;
constexpr int16_t GENRPC_KIND_U16 = 2;
constexpr int16_t GENRPC_KIND_U32 = 4;
constexpr int16_t GENRPC_KIND_BUF = -100;  // variable length; its size is written back

// Values of msgStatus.
constexpr int32_t GENRPC_STATUS_OK = 0;
constexpr int32_t GENRPC_STATUS_BAD_MSG = -3;    // CRC, totalLen or argCount
constexpr int32_t GENRPC_STATUS_TOO_LONG = -4;   // datagram above GENRPC_MSG_MAX
constexpr int32_t GENRPC_STATUS_TOO_SHORT = -6;  // datagram below GENRPC_HDR_LEN
constexpr int32_t GENRPC_STATUS_NO_GROUP = -7;   // no table attached for groupId
constexpr int32_t GENRPC_STATUS_NO_FUNC = -8;    // funcId outside the table or an empty slot
constexpr int32_t GENRPC_STATUS_BAD_ARGS = -9;   // arguments do not fit the function or message

struct genrpcMsgHdr {
  int32_t totalLen;  // whole message, trailer included
  int32_t groupId;
  int32_t funcId;
  uint32_t reserved1[2];  // returned as sent
  int32_t msgStatus;
  uint32_t reserved2[2];  // returned as sent
  uint32_t argCount;
  uint32_t argOffset[GENRPC_MAX_ARGS];  // from the start of the argument area
};
static_assert(sizeof(genrpcMsgHdr) == GENRPC_HDR_LEN, "wire header is 120 bytes");
static_assert(offsetof(genrpcMsgHdr, groupId) == 4 && offsetof(genrpcMsgHdr, funcId) == 8);
static_assert(offsetof(genrpcMsgHdr, msgStatus) == 20 && offsetof(genrpcMsgHdr, argCount) == 32);
static_assert(offsetof(genrpcMsgHdr, argOffset) == 36);

// The largest message; the trailer follows the last argument byte at totalLen - 4.
struct genrpcMsg {
  genrpcMsgHdr hdr;
  uint8_t body[GENRPC_ARGAREA_LEN + GENRPC_CRC_LEN];
};
static_assert(sizeof(genrpcMsg) == 131196, "largest message");

// A handler gets argCount, 21 descriptor pointers (null from argCount on) and a zeroed return
// area; argument 0 of the reply receives the first argLen bytes of that area.
using rpcsrvHandler_t = int32_t (*)(uint32_t argCount, bufDesc **args, uint8_t *retArea);

struct rpcsrvSpec {
  rpcsrvHandler_t handler;
  int32_t numArgs;                       // argument 0 included
  int16_t argKind[GENRPC_MAX_ARGS + 1];  // GENRPC_KIND_*, 0 from numArgs on
  // Limits checked before dispatch, beyond argCount >= numArgs and each argument's width:
  uint32_t absentOk;  // bit i: argument i (i >= 1) may be absent
  int32_t bufMinLen;  // least data bytes of every present buffer argument
};

// A group's function table: GENRPC_FTABLE_SIZE entries, null for an empty slot.
using rpcsrvFtable_t = const rpcsrvSpec *const *;

struct rpcsrvCtrl;

// CRC-32 of IEEE 802.3 (zlib's crc32) through the 256-entry table.
extern const std::array<uint32_t, 256> crctable;
uint32_t genrpccomCrc32(const uint8_t *buffer, uint32_t length);

// Receive check: validates the datagram in buffer (its length in *length), dispatches it and
// leaves the reply in buffer and its length in *length. Always 0.
int32_t genrpcsrvMsgRxProcess(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t bufferSize,
                              int32_t *length);
// The receive check's steps from the dispatch on, for a request that passed the check and was
// handed over by its handler (genrpc_defer.h): buffer holds it as the check left it for the
// handler, len the datagram's length. Leaves the reply in buffer, len bytes long. Always 0.
int32_t genrpcsrvMsgResume(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t len);
// Dispatch of an accepted message through ftable; the argument area ends 4 bytes before
// min(*length, bufferSize). Sets msgStatus.
int32_t genrpcsrvMsgApiRxProcess(int32_t groupId, rpcsrvFtable_t ftable, uint8_t *buffer,
                                 int32_t bufferSize, int32_t *length);
// Dispatch without the receive check, for a message validated elsewhere.
int32_t genrpcsrvMsgCommRxProcess(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t bufferSize,
                                  int32_t *length);
