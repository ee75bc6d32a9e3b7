// Receive check and dispatch: a request is validated, handed to its handler and turned into its
// reply in place, in the one message buffer of the instance.
#include <cstring>

#include "genrpc_msg.h"
#include "genrpc_srv.h"

namespace {

constexpr size_t kOffTotalLen = offsetof(genrpcMsgHdr, totalLen);
constexpr size_t kOffStatus = offsetof(genrpcMsgHdr, msgStatus);

int32_t ld32(const uint8_t *p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

void st32(uint8_t *p, uint32_t v) { memcpy(p, &v, sizeof v); }

void setStatus(uint8_t *buffer, int32_t status) {
  st32(buffer + kOffStatus, static_cast<uint32_t>(status));
}

void headerOnlyReply(uint8_t *buffer, int32_t status, int32_t *length) {
  genrpcMsgHdr h{};
  h.totalLen = GENRPC_HDRONLY_LEN;
  h.msgStatus = status;
  memcpy(buffer, &h, sizeof h);
  st32(buffer + GENRPC_HDR_LEN, genrpccomCrc32(buffer, GENRPC_HDR_LEN));
  *length = GENRPC_HDRONLY_LEN;
}

void wholeReply(uint8_t *buffer, int32_t len) {
  st32(buffer + kOffTotalLen, static_cast<uint32_t>(len));
  uint32_t body = static_cast<uint32_t>(len - GENRPC_CRC_LEN);
  st32(buffer + body, genrpccomCrc32(buffer, body));
}

// Position of argument i's record in the buffer (64-bit: an offset may be anything).
uint64_t argRecord(const genrpcMsgHdr &h, uint32_t i) {
  return static_cast<uint64_t>(GENRPC_HDR_LEN) + h.argOffset[i];
}

int32_t kindWidth(const rpcsrvSpec *fn, uint32_t i) {
  switch (fn->argKind[i]) {
    case GENRPC_KIND_U32: return 4;
    case GENRPC_KIND_U16: return 2;
    case GENRPC_KIND_BUF: return fn->bufMinLen;
    default: return 0;
  }
}

// One argument against the function and the message end (areaEnd: first byte of the trailer).
bool argFits(const uint8_t *buffer, const genrpcMsgHdr &h, const rpcsrvSpec *fn, uint32_t i,
             uint64_t areaEnd) {
  uint64_t rec = argRecord(h, i);
  if (rec + GENRPC_ARG_HDR_LEN > areaEnd) return false;
  int32_t len = ld32(buffer + rec);
  bool declared = static_cast<int32_t>(i) < fn->numArgs;
  if (i == 0) {
    // A negative length asks for no return value; the area holds 16 bytes.
    return len < 0 || (len <= GENRPC_RET_AREA_LEN && rec + GENRPC_ARG_HDR_LEN + len <= areaEnd);
  }
  if (len == GENRPC_ARG_ABSENT) return !declared || (fn->absentOk & (1u << i)) != 0;
  if (len < 0) return false;
  if (rec + GENRPC_ARG_HDR_LEN + static_cast<uint64_t>(len) > areaEnd) return false;
  return !declared || len >= kindWidth(fn, i);
}

// The limits that make a handler safe to call; GENRPC_STATUS_OK when they hold.
int32_t requestFits(const uint8_t *buffer, const genrpcMsgHdr &h, rpcsrvFtable_t ftable,
                    uint64_t areaEnd, const rpcsrvSpec **fnOut) {
  if (h.funcId < 0 || h.funcId >= GENRPC_FTABLE_SIZE || ftable == nullptr) {
    return GENRPC_STATUS_NO_FUNC;
  }
  const rpcsrvSpec *fn = ftable[h.funcId];
  if (fn == nullptr || fn->handler == nullptr) return GENRPC_STATUS_NO_FUNC;
  if (h.argCount < static_cast<uint32_t>(fn->numArgs)) return GENRPC_STATUS_BAD_ARGS;
  // Argument 0's record is read for the return value even when argCount is 0.
  uint32_t n = h.argCount > 0 ? h.argCount : 1;
  for (uint32_t i = 0; i < n; i++) {
    if (!argFits(buffer, h, fn, i, areaEnd)) return GENRPC_STATUS_BAD_ARGS;
  }
  *fnOut = fn;
  return GENRPC_STATUS_OK;
}

void callHandler(uint8_t *buffer, const genrpcMsgHdr &h, const rpcsrvSpec *fn,
                 uint64_t areaEnd) {
  uint8_t retArea[GENRPC_RET_AREA_LEN] = {};
  bufDesc desc[GENRPC_MAX_ARGS] = {};
  bufDesc *args[GENRPC_MAX_ARGS] = {};
  uint32_t n = h.argCount;
  for (uint32_t i = 0; i < n; i++) {
    uint8_t *rec = buffer + argRecord(h, i);
    int32_t len = ld32(rec);
    if (len != GENRPC_ARG_ABSENT) {
      desc[i].size = static_cast<uint32_t>(len);
      desc[i].data = reinterpret_cast<char *>(rec + GENRPC_ARG_HDR_LEN);
    }
    args[i] = &desc[i];
  }
  fn->handler(n, args, retArea);

  // Read again: an output that overlaps argument 0's record may have changed its length.
  uint64_t rec0 = argRecord(h, 0);
  int32_t len0 = ld32(buffer + rec0);
  if (len0 >= 0 && len0 <= GENRPC_RET_AREA_LEN && rec0 + GENRPC_ARG_HDR_LEN + len0 <= areaEnd) {
    memcpy(buffer + rec0 + GENRPC_ARG_HDR_LEN, retArea, len0);
  }
  for (uint32_t i = 1; i < n && static_cast<int32_t>(i) < fn->numArgs; i++) {
    if (fn->argKind[i] == GENRPC_KIND_BUF) st32(buffer + argRecord(h, i), desc[i].size);
  }
}

// A checked request, its group and then its function, and the whole-message reply around it.
void dispatchAndReply(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t bufferSize, int32_t len) {
  int32_t group = ld32(buffer + offsetof(genrpcMsgHdr, groupId));
  if (!rpcsrvGroupActive(pctrl, group)) {
    setStatus(buffer, GENRPC_STATUS_NO_GROUP);
  } else {
    int32_t length = len;
    genrpcsrvMsgApiRxProcess(group, pctrl->grpTable[group].ftable, buffer, bufferSize, &length);
  }
  wholeReply(buffer, len);
}

}  // namespace

int32_t genrpcsrvMsgApiRxProcess(int32_t /*groupId*/, rpcsrvFtable_t ftable, uint8_t *buffer,
                                 int32_t bufferSize, int32_t *length) {
  genrpcMsgHdr h;
  memcpy(&h, buffer, sizeof h);
  if (h.argCount > GENRPC_MAX_ARGS) {
    setStatus(buffer, GENRPC_STATUS_BAD_MSG);
    return 0;
  }
  int32_t received = *length < bufferSize ? *length : bufferSize;
  uint64_t areaEnd = received > GENRPC_CRC_LEN ? static_cast<uint64_t>(received - GENRPC_CRC_LEN) : 0;
  const rpcsrvSpec *fn = nullptr;
  int32_t status = requestFits(buffer, h, ftable, areaEnd, &fn);
  if (status != GENRPC_STATUS_OK) {
    setStatus(buffer, status);
    return 0;
  }
  callHandler(buffer, h, fn, areaEnd);
  setStatus(buffer, GENRPC_STATUS_OK);
  return 0;
}

int32_t genrpcsrvMsgRxProcess(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t bufferSize,
                              int32_t *length) {
  int32_t len = *length;
  if (len > bufferSize) {
    headerOnlyReply(buffer, GENRPC_STATUS_TOO_LONG, length);
    return 0;
  }
  if (len < GENRPC_HDR_LEN) {
    headerOnlyReply(buffer, GENRPC_STATUS_TOO_SHORT, length);
    return 0;
  }
  uint32_t body = static_cast<uint32_t>(len - GENRPC_CRC_LEN);
  if (genrpccomCrc32(buffer, body) != static_cast<uint32_t>(ld32(buffer + body)) ||
      ld32(buffer + kOffTotalLen) != len) {
    headerOnlyReply(buffer, GENRPC_STATUS_BAD_MSG, length);
    return 0;
  }
  // The CRC covers the request as sent, status word included; only then is the status, which
  // a request may carry at any value, cleared.
  setStatus(buffer, GENRPC_STATUS_OK);
  // While the handler runs, the argument area is followed by a zero byte, so that a text
  // argument without its NUL still ends inside the message.
  st32(buffer + kOffTotalLen, body);
  buffer[body] = 0;
  dispatchAndReply(pctrl, buffer, bufferSize, len);
  *length = len;
  return 0;
}

int32_t genrpcsrvMsgResume(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t len) {
  dispatchAndReply(pctrl, buffer, len, len);
  return 0;
}

int32_t genrpcsrvMsgCommRxProcess(rpcsrvCtrl *pctrl, uint8_t *buffer, int32_t bufferSize,
                                  int32_t *length) {
  int32_t group = ld32(buffer + offsetof(genrpcMsgHdr, groupId));
  if (group < 0 || group >= GENRPC_GRP_SLOTS) {
    setStatus(buffer, GENRPC_STATUS_NO_GROUP);  // out of the table: never index it
    return 0;
  }
  return genrpcsrvMsgApiRxProcess(group, pctrl->grpTable[group].ftable, buffer, bufferSize,
                                  length);
}
