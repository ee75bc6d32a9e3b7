// Receive check and dispatch on a message buffer, with a probe table attached as group 3.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "genrpc_srv.h"
#include "rpc_msg_support.h"

namespace {

constexpr int16_t U16 = GENRPC_KIND_U16;
constexpr int16_t U32 = GENRPC_KIND_U32;
constexpr int16_t BUF = GENRPC_KIND_BUF;
constexpr uint32_t kKeepSize = 0xFFFFFFFF;

struct Seen {
  int calls = 0;
  uint32_t argCount = 0;
  bool present[GENRPC_MAX_ARGS] = {};
  bufDesc desc[GENRPC_MAX_ARGS] = {};
  std::string text1;  // argument 1's text as the handler could read it
};
Seen seen;
uint32_t newSize = kKeepSize;  // what the probe sets argument 1's size to

int32_t probeHandler(uint32_t n, bufDesc **a, uint8_t *ret) {
  seen.calls++;
  seen.argCount = n;
  for (uint32_t i = 0; i < GENRPC_MAX_ARGS; i++) {
    seen.present[i] = a[i] != nullptr;
    if (a[i] != nullptr) seen.desc[i] = *a[i];
  }
  if (n > 1 && a[1]->data != nullptr) seen.text1 = a[1]->data;
  for (int i = 0; i < GENRPC_RET_AREA_LEN; i++) ret[i] = static_cast<uint8_t>(0xA0 + i);
  if (n > 1 && newSize != kKeepSize) a[1]->size = newSize;
  return 0;
}

// 1: buffer (may be absent), 32-bit, 16-bit. 2: one key buffer of at least 32 bytes.
constexpr rpcsrvSpec kProbe = {probeHandler, 4, {U32, BUF, U32, U16}, 1u << 1, 0};
constexpr rpcsrvSpec kKeyed = {probeHandler, 2, {U32, BUF}, 0, 32};
const rpcsrvSpec *const kTable[GENRPC_FTABLE_SIZE] = {nullptr, &kProbe, &kKeyed};

Bytes probeRequest() {
  return request(3, 1, {genrpcArg::buf("abc", 8), genrpcArg::u32(7), genrpcArg::u16(9)});
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    newSize = kKeepSize;
    block_.grpTable[3].ftable = kTable;
    block_.grpTable[3].attached = 1;
    block_.grpActive[3] = 1;
  }

  // Runs the receive check as the server does: datagram in a zeroed buffer of the largest size.
  Bytes process(const Bytes &m, int32_t reported = -1) {
    Bytes buf(GENRPC_MSG_MAX, 0);
    memcpy(buf.data(), m.data(), std::min<size_t>(m.size(), buf.size()));
    int32_t len = reported >= 0 ? reported : static_cast<int32_t>(m.size());
    EXPECT_EQ(genrpcsrvMsgRxProcess(&block_, buf.data(), GENRPC_MSG_MAX, &len), 0);
    buf.resize(static_cast<size_t>(len));
    return buf;
  }

  rpcsrvCtrl block_{};
};

int32_t status(const Bytes &r) { return static_cast<int32_t>(get32(r, offsetof(genrpcMsgHdr, msgStatus))); }

bool crcHolds(const Bytes &r) {
  return r.size() >= 4 && get32(r, r.size() - 4) == genrpccomCrc32(r.data(), r.size() - 4);
}

void expectHeaderOnly(const Bytes &r, int32_t code) {
  ASSERT_EQ(r.size(), 124u);
  Bytes want(120, 0);
  put32(want, 0, 124);
  put32(want, 20, static_cast<uint32_t>(code));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), r.begin())) << "header of a header-only reply";
  EXPECT_TRUE(crcHolds(r));
}

// A whole-message reply: the request with a new status and trailer, nothing else changed
// (argument 0 included: no handler ran).
void expectRefused(const Bytes &req, const Bytes &r, int32_t code) {
  ASSERT_EQ(r.size(), req.size());
  EXPECT_EQ(status(r), code);
  EXPECT_EQ(get32(r, 0), req.size());
  EXPECT_TRUE(crcHolds(r));
  Bytes a = req, b = r;
  put32(a, 20, 0);
  put32(b, 20, 0);
  EXPECT_TRUE(std::equal(a.begin(), a.end() - 4, b.begin())) << "request bytes changed";
  EXPECT_EQ(seen.calls, 0);
}

TEST(Crc32, EqualsZlib) {
  EXPECT_EQ(genrpccomCrc32(nullptr, 0), 0u);
  const std::string check = "123456789";
  EXPECT_EQ(genrpccomCrc32(reinterpret_cast<const uint8_t *>(check.data()), 9), 0xCBF43926u);
  Bytes data(4099);
  uint32_t x = 12345;
  for (uint8_t &b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  for (uint32_t n : {1u, 3u, 255u, 1024u, 4099u}) {
    EXPECT_EQ(genrpccomCrc32(data.data(), n), crc32(0L, data.data(), n)) << n << " bytes";
  }
}

TEST_F(DispatchTest, ValidRequestRunsHandlerAndKeepsHeader) {
  Bytes req = probeRequest();
  put32(req, 12, 0x11111111);
  put32(req, 16, 0x22222222);
  put32(req, 24, 0x33333333);
  put32(req, 28, 0x44444444);
  put32(req, 20, 0x7777);  // a status in the request is ignored
  seal(req);
  Bytes r = process(req);
  ASSERT_EQ(r.size(), req.size());
  EXPECT_EQ(status(r), 0);
  EXPECT_TRUE(crcHolds(r));
  EXPECT_EQ(get32(r, 0), req.size());
  for (size_t at : {4u, 8u, 12u, 16u, 24u, 28u, 32u}) EXPECT_EQ(get32(r, at), get32(req, at)) << at;
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.argCount, 4u);
  EXPECT_EQ(seen.desc[1].size, 8u);
  EXPECT_EQ(seen.text1, "abc");
  EXPECT_EQ(seen.desc[2].size, 4u);
  EXPECT_FALSE(seen.present[4]) << "pointers from argCount on are null";
  size_t rec0 = argAt(r, 0);
  EXPECT_EQ(get32(r, rec0), 4u);
  EXPECT_EQ(get32(r, rec0 + 4), 0xA3A2A1A0u) << "first 4 bytes of the return area";
  EXPECT_EQ(get32(r, argAt(r, 1)), 8u) << "buffer length as sent";
}

TEST_F(DispatchTest, ReceiveCheckRejections) {
  Bytes good = probeRequest();
  Bytes shortMsg(good.begin(), good.begin() + 119);
  expectHeaderOnly(process(shortMsg), GENRPC_STATUS_TOO_SHORT);
  expectHeaderOnly(process(good, GENRPC_MSG_MAX + 1), GENRPC_STATUS_TOO_LONG);
  for (size_t at : {size_t{0}, size_t{4}, size_t{40}, size_t{121}, good.size() - 5, good.size() - 1}) {
    Bytes m = good;
    m[at] ^= 0x01;
    expectHeaderOnly(process(m), GENRPC_STATUS_BAD_MSG);
  }
  Bytes lenWrong = good;
  lenWrong.push_back(0);  // totalLen one short of the datagram, CRC over it correct
  put32(lenWrong, 0, static_cast<uint32_t>(good.size()));
  put32(lenWrong, lenWrong.size() - 4, genrpccomCrc32(lenWrong.data(), lenWrong.size() - 4));
  expectHeaderOnly(process(lenWrong), GENRPC_STATUS_BAD_MSG);
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(DispatchTest, ExactlyHeaderLengthPassesTheCheck) {
  Bytes m(120, 0);
  put32(m, 4, 3);
  put32(m, 8, 1);
  seal(m);  // the trailer is the last argOffset entry
  Bytes r = process(m);
  ASSERT_EQ(r.size(), 120u) << "whole-message reply, not a header-only one";
  EXPECT_TRUE(crcHolds(r));
  // It passes the CRC and length check, then no argument 0 fits: not dispatched.
  EXPECT_EQ(status(r), GENRPC_STATUS_BAD_ARGS);
  EXPECT_EQ(seen.calls, 0);
}

TEST_F(DispatchTest, GroupWithoutTable) {
  for (int32_t group : {4, 7, -1, 1000}) {
    Bytes req = request(group, 1, {genrpcArg::buf("abc", 8), genrpcArg::u32(7), genrpcArg::u16(9)});
    expectRefused(req, process(req), GENRPC_STATUS_NO_GROUP);
  }
}

// Group 7 has a table slot of its own beside the named groups; 8 and above have none.
TEST_F(DispatchTest, ExtensionGroupHasATableSlotAndNoName) {
  const rpcsrvSpec *const ext[GENRPC_FTABLE_SIZE] = {nullptr, nullptr, &kProbe};
  block_.grpTable[7].ftable = ext;
  block_.grpTable[7].attached = 1;
  block_.grpActive[7] = 1;
  Bytes req = request(7, 2, {genrpcArg::buf("abc", 8), genrpcArg::u32(7), genrpcArg::u16(9)});
  EXPECT_EQ(status(process(req)), 0);
  EXPECT_EQ(seen.calls, 1) << "function 2 of group 7, not group 3's function 2";
  seen.calls = 0;
  Bytes empty = request(7, 1, {genrpcArg::buf("abc", 8), genrpcArg::u32(7), genrpcArg::u16(9)});
  expectRefused(empty, process(empty), GENRPC_STATUS_NO_FUNC);
  for (int32_t group : {8, 9, 31}) {
    Bytes other = request(group, 2, {genrpcArg::buf("abc", 8), genrpcArg::u32(7), genrpcArg::u16(9)});
    expectRefused(other, process(other), GENRPC_STATUS_NO_GROUP);
  }
  EXPECT_FALSE(rpcsrvGroupActive(&block_, 8));
  sockaddr_un a{};
  EXPECT_EQ(genrpcUnixSockSrvAddrGet(&a, 5, 7), -1) << "group 7 has no path of its own";
}

TEST_F(DispatchTest, ArgCountAboveTwentyOne) {
  Bytes req = probeRequest();
  put32(req, 32, 22);
  seal(req);
  expectRefused(req, process(req), GENRPC_STATUS_BAD_MSG);

  std::vector<genrpcArg> twenty = {genrpcArg::buf("abc", 8), genrpcArg::u32(7), genrpcArg::u16(9)};
  while (twenty.size() < 20) twenty.push_back(genrpcArg::u32(0));
  Bytes full = request(3, 1, twenty);
  ASSERT_EQ(get32(full, 32), 21u);
  EXPECT_EQ(status(process(full)), 0);
  EXPECT_EQ(seen.argCount, 21u);
}

TEST_F(DispatchTest, AbsentArgumentReachesHandlerWithoutData) {
  Bytes req = request(3, 1, {genrpcArg::none(BUF), genrpcArg::u32(7), genrpcArg::u16(9)});
  Bytes r = process(req);
  EXPECT_EQ(status(r), 0);
  ASSERT_EQ(seen.calls, 1);
  ASSERT_TRUE(seen.present[1]);
  EXPECT_EQ(seen.desc[1].size, 0u);
  EXPECT_EQ(seen.desc[1].data, nullptr);
  // Its size, 0, is written back like that of every buffer argument.
  EXPECT_EQ(get32(r, argAt(r, 1)), 0u);
}

TEST_F(DispatchTest, ReturnValueFollowsArgumentZeroLength) {
  struct Case {
    int32_t len0;
    uint32_t firstWord;  // the 4 bytes behind argument 0's length field after the reply
  };
  for (Case c : {Case{-1, 0xEEEEEEEE}, Case{4, 0xA3A2A1A0}, Case{2, 0xEEEEA1A0}, Case{0, 0xEEEEEEEE}}) {
    Bytes req = probeRequest();
    size_t rec0 = argAt(req, 0);
    put32(req, rec0, static_cast<uint32_t>(c.len0));
    put32(req, rec0 + 4, 0xEEEEEEEE);
    seal(req);
    Bytes r = process(req);
    EXPECT_EQ(status(r), 0) << c.len0;
    EXPECT_EQ(get32(r, rec0 + 4), c.firstWord) << "argLen " << c.len0;
    EXPECT_EQ(static_cast<int32_t>(get32(r, rec0)), c.len0);
  }
}

TEST_F(DispatchTest, SixteenByteReturnArea) {
  // Argument 0 with room for the whole return area, the other arguments behind it.
  Bytes req = request(3, 1, {genrpcArg::buf("", 12), genrpcArg::buf("abc", 8), genrpcArg::u32(7),
                             genrpcArg::u16(9)});
  // Argument 0 takes over the filler record behind it: 16 data bytes.
  for (uint32_t i = 1; i < 4; i++) put32(req, 36 + 4 * i, get32(req, 36 + 4 * (i + 1)));
  put32(req, 32, 4);
  put32(req, argAt(req, 0), 16);
  seal(req);
  Bytes r = process(req);
  ASSERT_EQ(status(r), 0);
  for (int i = 0; i < 16; i++) EXPECT_EQ(r[argAt(r, 0) + 4 + i], 0xA0 + i);
}

TEST_F(DispatchTest, BufferSizeChangedByHandlerIsWrittenBack) {
  newSize = 3;
  Bytes req = probeRequest();
  Bytes r = process(req);
  ASSERT_EQ(status(r), 0);
  EXPECT_EQ(get32(r, argAt(r, 1)), 3u) << "buffer argument reports the handler's size";
  EXPECT_EQ(get32(r, argAt(r, 2)), 4u);
  EXPECT_EQ(get32(r, argAt(r, 3)), 2u);
}

// Requests that break a limit of the function or of the message are not dispatched.
TEST_F(DispatchTest, LimitsBeforeDispatch) {
  struct Case {
    const char *what;
    int32_t code;
    std::function<void(Bytes &)> edit;
  };
  auto setArg = [](uint32_t i, uint32_t field, uint32_t v) {
    return [=](Bytes &m) { put32(m, field == 0 ? 36 + 4 * i : argAt(m, i), v); };
  };
  const Case cases[] = {
      {"function 0 is an empty slot", GENRPC_STATUS_NO_FUNC, [](Bytes &m) { put32(m, 8, 0); }},
      {"function 5 is an empty slot", GENRPC_STATUS_NO_FUNC, [](Bytes &m) { put32(m, 8, 5); }},
      {"function 31 is an empty slot", GENRPC_STATUS_NO_FUNC, [](Bytes &m) { put32(m, 8, 31); }},
      {"function 32 is outside the table", GENRPC_STATUS_NO_FUNC, [](Bytes &m) { put32(m, 8, 32); }},
      {"function -1", GENRPC_STATUS_NO_FUNC, [](Bytes &m) { put32(m, 8, 0xFFFFFFFF); }},
      {"fewer arguments than numArgs", GENRPC_STATUS_BAD_ARGS, [](Bytes &m) { put32(m, 32, 3); }},
      {"record behind the message", GENRPC_STATUS_BAD_ARGS, setArg(3, 0, 4096)},
      {"offset that wraps around", GENRPC_STATUS_BAD_ARGS, setArg(2, 0, 0xFFFFFFFC)},
      {"length field over the trailer", GENRPC_STATUS_BAD_ARGS,
       [](Bytes &m) { put32(m, 36 + 12, static_cast<uint32_t>(m.size() - 120 - 6)); }},
      {"data over the trailer", GENRPC_STATUS_BAD_ARGS, setArg(3, 1, 5)},
      {"argument 0 longer than 16", GENRPC_STATUS_BAD_ARGS, setArg(0, 1, 17)},
      {"absent 32-bit argument", GENRPC_STATUS_BAD_ARGS, setArg(2, 1, 0xFFFFFFFE)},
      {"negative length", GENRPC_STATUS_BAD_ARGS, setArg(2, 1, 0xFFFFFFFF)},
      {"32-bit argument of 3 bytes", GENRPC_STATUS_BAD_ARGS, setArg(2, 1, 3)},
      {"16-bit argument of 1 byte", GENRPC_STATUS_BAD_ARGS, setArg(3, 1, 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    seen = Seen{};
    Bytes req = probeRequest();
    c.edit(req);
    seal(req);
    expectRefused(req, process(req), c.code);
  }
}

TEST_F(DispatchTest, KeyBufferNeedsRoomForAWholeKey) {
  for (uint32_t room : {31u, 32u, 40u}) {
    seen = Seen{};
    Bytes req = request(3, 2, {genrpcArg::buf("k", room)});
    Bytes r = process(req);
    if (room < 32) {
      expectRefused(req, r, GENRPC_STATUS_BAD_ARGS);
    } else {
      EXPECT_EQ(status(r), 0) << room;
      EXPECT_EQ(seen.calls, 1) << room;
    }
  }
  seen = Seen{};
  Bytes absent = request(3, 2, {genrpcArg::none(BUF)});
  expectRefused(absent, process(absent), GENRPC_STATUS_BAD_ARGS);
}

TEST_F(DispatchTest, TextWithoutNulEndsInsideTheMessage) {
  // The argument area is followed by a zero byte while the handler runs.
  Bytes req = request(3, 1, {genrpcArg::u32(7), genrpcArg::u16(9), genrpcArg::buf("abc", 8)});
  // Argument 1 (buffer) is placed last and filled to the trailer without a NUL.
  uint32_t off2 = get32(req, 36 + 4), off3 = get32(req, 36 + 8), offBuf = get32(req, 36 + 12);
  put32(req, 36 + 4, offBuf);
  put32(req, 36 + 8, off2);
  put32(req, 36 + 12, off3);
  memset(req.data() + argAt(req, 1) + 4, 'x', 8);
  seal(req);
  Bytes r = process(req);
  ASSERT_EQ(status(r), 0);
  ASSERT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.text1, "xxxxxxxx");
}

// Dispatch of a message validated elsewhere: no CRC, no change of totalLen or of the length,
// and a group outside the table is refused rather than indexed.
TEST_F(DispatchTest, CommonEntryDispatchesWithoutTheReceiveCheck) {
  struct Case {
    int32_t group;
    int32_t status;
    int calls;
  };
  // Group 7 is a slot without a table here (no function found); 8 is beyond the slots.
  for (Case c : {Case{3, 0, 1}, Case{7, GENRPC_STATUS_NO_FUNC, 0}, Case{8, GENRPC_STATUS_NO_GROUP, 0},
                 Case{-1, GENRPC_STATUS_NO_GROUP, 0}}) {
    SCOPED_TRACE(c.group);
    seen = Seen{};
    Bytes req = probeRequest();
    put32(req, 4, static_cast<uint32_t>(c.group));
    put32(req, req.size() - 4, 0xDEADBEEF);  // a trailer that no check looks at
    Bytes buf(GENRPC_MSG_MAX, 0);
    std::copy(req.begin(), req.end(), buf.begin());
    int32_t len = static_cast<int32_t>(req.size());
    genrpcsrvMsgCommRxProcess(&block_, buf.data(), GENRPC_MSG_MAX, &len);
    EXPECT_EQ(len, static_cast<int32_t>(req.size()));
    EXPECT_EQ(status(buf), c.status);
    EXPECT_EQ(seen.calls, c.calls);
    EXPECT_EQ(get32(buf, 0), req.size()) << "totalLen unchanged";
    EXPECT_EQ(get32(buf, req.size() - 4), 0xDEADBEEFu) << "no CRC written";
    if (c.calls == 1) {
      EXPECT_EQ(get32(buf, argAt(buf, 0) + 4), 0xA3A2A1A0u) << "the return value";
    }
  }
}

}  // namespace
