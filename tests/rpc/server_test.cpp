// Server instances over real Unix sockets: lifecycle, socket path, counters, truncation, peers
// that cannot or do not take their replies, and the client library against them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "fake_server.h"
#include "genrpc_client.h"
#include "genrpc_srv.h"
#include "proc_runner.h"
#include "rpc_msg_support.h"
#include "vrf_ids.h"

namespace {

// Runs one server instance, slot 2 of ctrl, inside the test process and checks it from both ends:
// through client outcomes and raw datagrams, and through its counters and control block. The
// fixture computes the address and clears the path, start() creates the instance, attaches kTable
// and connects the client, and TearDown destroys whatever remains. The RpcClient tests turn this
// round, with a FakeServer sending crafted replies and the client's outcome as the thing checked.
// Counters belong to the receive thread, so a test polls them with waitFor where no reply shows
// that the work is done.
constexpr int32_t kInst = 2;
constexpr int32_t kGroup = GENRPC_GRP_TRACEROUTE;

// Function 1 returns its 32-bit argument plus one. Function 2 returns the number of non-zero
// bytes of the message buffer behind the message it came in: 0 when the buffer was cleared.
int32_t incrHandler(uint32_t, bufDesc **a, uint8_t *ret) {
  // Slot 0 of the arguments is the result, so the first input is a[1]. Both copies use memcpy
  // because the buffers are plain bytes and need not be aligned for a 32-bit access.
  uint32_t v;
  memcpy(&v, a[1]->data, 4);
  v++;
  memcpy(ret, &v, 4);
  return 0;
}

int32_t residueHandler(uint32_t, bufDesc **, uint8_t *ret) {
  const uint8_t *buf = ctrl[kInst].msgBuf;
  int32_t bodyLen;  // totalLen holds the length without the trailer while a handler runs
  memcpy(&bodyLen, buf, 4);
  uint32_t residue = 0;
  // The request's own trailer is skipped since it is not residue: with a body of 200 bytes the
  // count starts at 204. Each non-zero byte adds 1, whatever its value.
  for (int32_t i = bodyLen + GENRPC_CRC_LEN; i < GENRPC_MSG_MAX; i++) residue += buf[i] != 0;
  memcpy(ret, &residue, 4);
  return 0;
}

// Function 3 sleeps 300 ms (a cancellation point, were cancellation enabled) and then counts.
std::atomic<int> slowDone{0};
int32_t slowHandler(uint32_t, bufDesc **, uint8_t *) {
  usleep(300000);
  slowDone++;
  return 0;
}

// The number after the handler counts the kinds that follow, the result's first: kIncr has 2, a
// result and one input, while the other two have only a result.
constexpr rpcsrvSpec kIncr = {incrHandler, 2, {GENRPC_KIND_U32, GENRPC_KIND_U32}, 0, 0};
constexpr rpcsrvSpec kResidue = {residueHandler, 1, {GENRPC_KIND_U32}, 0, 0};
constexpr rpcsrvSpec kSlow = {slowHandler, 1, {GENRPC_KIND_U32}, 0, 0};
// The index is the function number a client calls. Slot 0 and the slots after 3 are null, so a new
// handler must go at the number its test uses.
const rpcsrvSpec *const kTable[GENRPC_FTABLE_SIZE] = {nullptr, &kIncr, &kResidue, &kSlow};

genrpcSrvCfg config(int32_t vrf, int32_t inst = kInst) {
  genrpcSrvCfg cfg{};
  cfg.srvInst = inst;
  genrpcUnixSockSrvAddrGet(&cfg.addr, vrf, kGroup);
  cfg.ownTask = 1;
  return cfg;
}

// Reads through the stats pointer of the control block, which destroy sets to zero, so call it
// only while the instance exists.
uint32_t counter(uint32_t rpcsrvStats::*field) {
  return rpcsrvCountGet(&(ctrl[kInst].stats->*field));
}

// GoogleTest allows one stdout capture at a time, so f must not call captured() itself.
std::string captured(const std::function<void()> &f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    genrpcUnixSockSrvAddrGet(&addr_, kVrfRpcServer, kGroup);
    // The path is pinned before the next lines remove what they find there.
    ASSERT_STREQ(addr_.sun_path, "/tmp/zxstraceroute.20");
    unlink(addr_.sun_path);  // whatever a killed run left there
    // unlink does not remove a directory, and UnbindablePathFailsCreate puts one at this path.
    // Both calls simply fail when nothing is there.
    rmdir(addr_.sun_path);
  }
  void TearDown() override {
    // Destroying a missing instance returns 0 and prints a message, so this runs after every test,
    // also one that destroyed its server itself. The capture keeps the message out of the test
    // output.
    captured([] { genrpcSrvDestroy(kInst); });
    unlink(addr_.sun_path);
  }
  void start() {
    // Create has three kinds of result: -1 for an instance with its own receive thread, the socket
    // in direct mode, and 0 for failure. The attach must come second, because it needs an existing
    // instance.
    ASSERT_EQ(genrpcSrvCreate(config(kVrfRpcServer)), -1);
    ASSERT_EQ(genrpcSrcFtableAttach(kInst, kGroup, kTable), 0);
    ASSERT_TRUE(client_.connect(kVrfRpcServer).ok());
  }
  genrpcOutcome incr(genrpcClient &c, uint32_t v, int timeoutMs = 3000) {
    // Only the input is listed; the result has its own argument 0 in the message and comes back in
    // the outcome's result.
    std::vector<genrpcArg> a = {genrpcArg::u32(v)};
    return c.call(1, a, timeoutMs);
  }

  sockaddr_un addr_{};
  genrpcClient client_;
};

TEST(RpcAddress, PathsFromGroupAndVrf) {
  sockaddr_un a{};
  // The return value is the length of the path without its NUL. The VRF is padded to two digits,
  // so 5 becomes 05, and a longer one such as 123 is kept whole.
  EXPECT_EQ(genrpcUnixSockSrvAddrGet(&a, 5, 3), 21);
  EXPECT_EQ(a.sun_family, AF_UNIX);
  EXPECT_STREQ(a.sun_path, "/tmp/zxstraceroute.05");
  EXPECT_EQ(genrpcUnixSockClntAddrGet(&a, 123, 1), 16);
  EXPECT_STREQ(a.sun_path, "/tmp/zxcping.123");
  EXPECT_STREQ(genRpcGrpNames[7], "max");
}

TEST_F(ServerTest, CreateServeDestroyAndCreateAgain) {
  // A file left at the path by an earlier run does not stop the bind.
  FILE *stale = fopen(addr_.sun_path, "w");
  ASSERT_NE(stale, nullptr);
  fclose(stale);
  start();
  struct stat st {};
  ASSERT_EQ(stat(addr_.sun_path, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Linux asks for write permission on the socket file before it lets a process send to it, so
  // clients of other users depend on this mode.
  EXPECT_EQ(st.st_mode & 0777, 0777u);

  genrpcOutcome o = incr(client_, 41);
  ASSERT_TRUE(o.ok()) << genrpcOutcomeText(o, client_.serverPath());
  EXPECT_EQ(o.result, 42);
  // The client can hold its reply before the server thread has counted it, so txOk is polled.
  EXPECT_TRUE(waitFor(2000, [] { return counter(&rpcsrvStats::txOk) == 1; }));
  EXPECT_EQ(counter(&rpcsrvStats::rxOk), 1u);

  EXPECT_EQ(captured([] { EXPECT_EQ(genrpcSrvCreate(config(kVrfRpcServer)), 0); }),
            "\n server already initialized");
  EXPECT_TRUE(incr(client_, 1).ok()) << "the running instance is left alone";

  EXPECT_EQ(captured([] { EXPECT_EQ(genrpcSrvDestroy(kInst), 0); }),
            "\freed the message memory for server task\n\freed the server stats memory for server task\n");
  EXPECT_EQ(access(addr_.sun_path, F_OK), -1);
  const rpcsrvCtrl zero{};
  EXPECT_EQ(memcmp(&ctrl[kInst], &zero, sizeof zero), 0) << "block all zero after destroy";
  // The client still has its own socket here; the vanished peer must come back as an error value.
  EXPECT_EQ(incr(client_, 1).err, GENRPC_CLNT_NO_SERVER);

  ASSERT_EQ(genrpcSrvCreate(config(kVrfRpcServer)), -1);
  ASSERT_EQ(genrpcSrcFtableAttach(kInst, kGroup, kTable), 0);
  o = incr(client_, 7);  // the client reconnects to the new socket at the same path
  ASSERT_TRUE(o.ok()) << genrpcOutcomeText(o, client_.serverPath());
  EXPECT_EQ(o.result, 8);
}

TEST_F(ServerTest, DirectModeReturnsTheBoundSocket) {
  genrpcSrvCfg cfg = config(kVrfRpcServer);
  cfg.ownTask = 0;
  int32_t sock = genrpcSrvCreate(cfg);
  ASSERT_GT(sock, 0);
  EXPECT_EQ(ctrl[kInst].threadId, pthread_t{}) << "no receive thread";
  struct stat st {};
  EXPECT_EQ(stat(addr_.sun_path, &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  captured([] { EXPECT_EQ(genrpcSrvDestroy(kInst), 0); });
  EXPECT_EQ(access(addr_.sun_path, F_OK), -1);
}

TEST_F(ServerTest, MissingInstances) {
  EXPECT_EQ(captured([] { EXPECT_EQ(genrpcSrcFtableAttach(kInst, kGroup, kTable), 1); }),
            "\n server not present");
  EXPECT_EQ(captured([] { EXPECT_EQ(genrpcSrvDestroy(kInst), 0); }),
            "\n server already de-initialized");
}

TEST_F(ServerTest, UnbindablePathFailsCreate) {
  // A directory at the path cannot be replaced by the socket.
  ASSERT_EQ(mkdir(addr_.sun_path, 0700), 0);
  std::string out = captured([] { EXPECT_EQ(genrpcSrvCreate(config(kVrfRpcServer)), 0); });
  rmdir(addr_.sun_path);
  EXPECT_NE(out.find("socket bind failed"), std::string::npos) << out;
  // 21 is EISDIR on Linux, the error for unlinking a directory. A bind to a name in use would give
  // EADDRINUSE, 98, so the text must carry the first cause.
  EXPECT_NE(out.find("unable to create server socket errno=21"), std::string::npos) << out;
  const rpcsrvCtrl zero{};
  EXPECT_EQ(memcmp(&ctrl[kInst], &zero, sizeof zero), 0) << "a failed create leaves the block free";
}

TEST_F(ServerTest, RequestBeforeAttachIsRefused) {
  ASSERT_EQ(genrpcSrvCreate(config(kVrfRpcServer)), -1);
  ASSERT_TRUE(client_.connect(kVrfRpcServer).ok());
  genrpcOutcome o = incr(client_, 1);
  // The error says that a valid reply arrived and carried a refusal; the reason is in status. A
  // lost or damaged reply would give another error and no status to read.
  EXPECT_EQ(o.err, GENRPC_CLNT_STATUS);
  EXPECT_EQ(o.status, GENRPC_STATUS_NO_GROUP);
  EXPECT_EQ(genrpcOutcomeText(o, client_.serverPath()),
            "server refused the request: status -7 (no function table for the group)");
}

TEST_F(ServerTest, TruncatedDatagramThenShortOneFindsBufferClear) {
  start();
  // Larger than the receive buffer, so the kernel cuts the datagram and fills the buffer to its
  // end. The fill is non-zero so that residueHandler counts each byte left over.
  Bytes big(GENRPC_MSG_MAX + 5000, 0xAA);
  Bytes reply;
  ASSERT_TRUE(client_.exchange(big.data(), big.size(), reply).ok());
  // 124 is the 120-byte header plus the 4-byte trailer: this refusal carries no arguments.
  ASSERT_EQ(reply.size(), 124u);
  EXPECT_EQ(static_cast<int32_t>(get32(reply, 20)), GENRPC_STATUS_TOO_LONG);
  EXPECT_EQ(counter(&rpcsrvStats::rxTrunc), 1u);

  std::vector<genrpcArg> none;
  genrpcOutcome o = client_.call(2, none);
  ASSERT_TRUE(o.ok()) << genrpcOutcomeText(o, client_.serverPath());
  EXPECT_EQ(o.result, 0) << "bytes of the truncated datagram survived into the next receive";
}

TEST_F(ServerTest, SenderWithoutNameCountsTxErrAndServerGoesOn) {
  start();
  // Never bound, so the datagram arrives without a sender address and the server has nowhere to
  // send the reply. The request itself is valid and still counts in rxOk.
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  Bytes req = request(kGroup, 1, {genrpcArg::u32(1)});
  ASSERT_EQ(sendto(s, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&addr_), sizeof addr_),
            static_cast<ssize_t>(req.size()));
  close(s);
  EXPECT_TRUE(waitFor(2000, [] { return counter(&rpcsrvStats::txErr) == 1; }));
  EXPECT_EQ(counter(&rpcsrvStats::rxOk), 1u);
  EXPECT_TRUE(incr(client_, 1).ok());
}

TEST_F(ServerTest, ClientThatDoesNotReadDoesNotStallOthers) {
  start();
  int sent = 0;
  Bytes req = request(kGroup, 1, {genrpcArg::u32(1)});
  // Far more requests than its receive queue holds; it never reads a reply.
  int s = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un own{};
  own.sun_family = AF_UNIX;
  snprintf(own.sun_path, sizeof own.sun_path, "/tmp/zxctraceroute.%d.stalled.%d", kVrfRpcServer, getpid());
  unlink(own.sun_path);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&own), sizeof own), 0);
  // Sent without blocking: a server stuck on this client's full queue stops taking requests.
  auto sendOne = [&] {
    return sendto(s, req.data(), req.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&addr_),
                  sizeof addr_) > 0;
  };
  // A full server queue makes sendOne fail at once, and waitFor then calls the lambda again. sent
  // lives outside it, so each attempt goes on from the last request accepted instead of starting
  // over.
  waitFor(3000, [&] {
    while (sent < 64 && sendOne()) sent++;
    return sent == 64;
  });
  EXPECT_EQ(sent, 64);
  EXPECT_TRUE(waitFor(5000, [] { return counter(&rpcsrvStats::rxOk) == 64; }));
  // Nobody reads the 64 replies, so those that no longer fit must be dropped and counted, not
  // waited for.
  EXPECT_GT(counter(&rpcsrvStats::txErr), 0u);
  genrpcOutcome o = incr(client_, 99, 2000);
  EXPECT_TRUE(o.ok()) << genrpcOutcomeText(o, client_.serverPath());
  EXPECT_EQ(o.result, 100);
  close(s);
  unlink(own.sun_path);
}

TEST_F(ServerTest, InterruptedReceiveIsRepeatedAndCountsNothing) {
  start();
  struct sigaction sa {};
  // An empty handler is enough to interrupt the receive. Without one, the default action of a
  // real-time signal would end the whole test process.
  sa.sa_handler = [](int) {};
  sa.sa_flags = 0;  // no SA_RESTART: the receive returns EINTR
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGRTMIN + 3, &sa, &old), 0);
  for (int i = 0; i < 20; i++) {
    // Aimed at the receive thread, since a signal sent to the process could be taken by any
    // thread. The pause gives the thread time to get back into its receive before the next one.
    pthread_kill(ctrl[kInst].threadId, SIGRTMIN + 3);
    usleep(2000);
  }
  genrpcOutcome o = incr(client_, 1);
  sigaction(SIGRTMIN + 3, &old, nullptr);
  EXPECT_TRUE(o.ok()) << genrpcOutcomeText(o, client_.serverPath());
  EXPECT_EQ(counter(&rpcsrvStats::rxErr), 0u);
  EXPECT_EQ(counter(&rpcsrvStats::rxOk), 1u);
}

TEST_F(ServerTest, DestroyLetsTheRunningHandlerFinish) {
  start();
  slowDone = 0;
  std::vector<genrpcArg> none;
  // Destroy is called about 100 ms into the handler's 300 ms, so it has to wait for the rest. The
  // thread uses none by reference and must be joined before the test returns.
  std::thread caller([&] { client_.call(3, none, 600); });
  usleep(100000);  // the handler is asleep now
  captured([] { EXPECT_EQ(genrpcSrvDestroy(kInst), 0); });
  EXPECT_EQ(slowDone.load(), 1) << "the receive thread was cancelled inside a handler";
  caller.join();
}

// The reply a real server would give: status 0, result 5 in argument 0.
Bytes goodReply(const Bytes &req) {
  // Starting from the request keeps its sequence number, function and argument offsets, which
  // makes the reply match the call. A record is a 32-bit length followed by the value, hence the +
  // 4. seal() comes last because the CRC covers the edits.
  Bytes r = req;
  put32(r, 20, 0);
  put32(r, argAt(r, 0) + 4, 5);
  seal(r);
  return r;
}

TEST(RpcClient, ErrorsComeBackAsValues) {
  genrpcClient c;
  // A socket file left here without a server would give ECONNREFUSED in place of ENOENT.
  unlink("/tmp/zxstraceroute.23");
  genrpcOutcome o = c.connect(kVrfRpcNoServer);
  EXPECT_EQ(o.err, GENRPC_CLNT_NO_SERVER);
  EXPECT_EQ(o.sysErrno, ENOENT);
  EXPECT_EQ(genrpcOutcomeText(o, c.serverPath()),
            "no server at /tmp/zxstraceroute.23 (No such file or directory)");
  std::vector<genrpcArg> a = {genrpcArg::u32()};
  EXPECT_EQ(c.call(29, a).err, GENRPC_CLNT_BAD_REQUEST) << "not connected";

  struct Case {
    const char *what;
    std::function<void(int, const Bytes &, const sockaddr_un &)> answer;
    genrpcClntErr err;
  };
  const Case cases[] = {
      {"silent server", [](int, const Bytes &, const sockaddr_un &) {}, GENRPC_CLNT_TIMEOUT},
      {"wrong CRC",
       [](int s, const Bytes &q, const sockaddr_un &p) {
         Bytes r = goodReply(q);
         // Flipped after sealing, so the trailer no longer fits. Byte 130 lies behind the 120-byte
         // header, which stays intact.
         r[130] ^= 1;
         answerWith(s, p, r);
       },
       GENRPC_CLNT_BAD_REPLY},
      {"short reply",
       [](int s, const Bytes &q, const sockaddr_un &p) {
         Bytes r = goodReply(q);
         r.resize(r.size() - 8);
         // Sealed again after the cut, so length and CRC agree and only the missing argument bytes
         // can cause the refusal.
         seal(r);
         answerWith(s, p, r);
       },
       GENRPC_CLNT_BAD_REPLY},
      {"output of the wrong width",
       [](int s, const Bytes &q, const sockaddr_un &p) {
         Bytes r = goodReply(q);
         put32(r, argAt(r, 1), 2);
         seal(r);
         answerWith(s, p, r);
       },
       GENRPC_CLNT_BAD_REPLY},
      {"late reply to an earlier call, then ours",
       [](int s, const Bytes &q, const sockaddr_un &p) {
         Bytes stale = goodReply(q);
         // Offset 12 holds the sequence number; one less makes this the reply to an earlier call.
         // Its result is 99, so taking it for ours would show against the expected 5.
         put32(stale, 12, get32(q, 12) - 1);
         put32(stale, argAt(stale, 0) + 4, 99);
         seal(stale);
         answerWith(s, p, stale);
         answerWith(s, p, goodReply(q));
       },
       GENRPC_CLNT_OK},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    FakeServer fake(kVrfRpcFake, k.answer);
    genrpcClient f;
    ASSERT_TRUE(f.connect(kVrfRpcFake).ok());
    std::vector<genrpcArg> args = {genrpcArg::u32(1)};
    genrpcOutcome r = f.call(29, args, 300);
    EXPECT_EQ(r.err, k.err) << genrpcOutcomeText(r, f.serverPath());
    if (k.err == GENRPC_CLNT_OK) {
      EXPECT_EQ(r.result, 5);
    }
  }
}

TEST(RpcClient, EachClientHasItsOwnPathRemovedOnClose) {
  FakeServer fake(kVrfRpcFake, [](int, const Bytes &, const sockaddr_un &) {});
  std::string first;
  {
    genrpcClient a, b;
    ASSERT_TRUE(a.connect(kVrfRpcFake).ok());
    ASSERT_TRUE(b.connect(kVrfRpcFake).ok());
    first = a.clientPath();
    EXPECT_NE(first, std::string(b.clientPath()));
    EXPECT_EQ(first.rfind("/tmp/zxctraceroute.22." + std::to_string(getpid()) + ".", 0), 0u) << first;
    EXPECT_EQ(access(first.c_str(), F_OK), 0);
  }
  EXPECT_EQ(access(first.c_str(), F_OK), -1);
  genrpcClient c;
  // An unconnected client also answers BAD_REQUEST, so without this the next check would pass for
  // the wrong reason. The text needs 33 bytes with its NUL and has room for 32.
  ASSERT_TRUE(c.connect(kVrfRpcFake).ok());
  std::vector<genrpcArg> tooLong = {genrpcArg::buf(std::string(32, 'k'), 32)};
  EXPECT_EQ(c.call(1, tooLong).err, GENRPC_CLNT_BAD_REQUEST) << "text and NUL exceed the room";
}

// A room that the argument area cannot hold is refused before anything is laid out, also one
// so large that the record's size would wrap around 32 bits.
TEST(RpcClient, RequestBuildRefusesRoomsBeyondTheArgumentArea) {
  struct Case {
    uint32_t room;
    genrpcClntErr err;
  };
  // What remains after two record headers and the 4-byte result. One byte more must fail. For the
  // huge rooms, 0xFFFFFFFC + 4 is 0 in 32 bits and 0xFFFFFFFE + 4 is 2, so a limit tested on the
  // wrapped sum would let them pass.
  const uint32_t fits = GENRPC_ARGAREA_LEN - 2 * GENRPC_ARG_HDR_LEN - 4;  // behind argument 0
  for (Case k : {Case{fits, GENRPC_CLNT_OK}, Case{fits + 1, GENRPC_CLNT_BAD_REQUEST},
                 Case{0xFFFFFFFCu, GENRPC_CLNT_BAD_REQUEST},
                 Case{0xFFFFFFFEu, GENRPC_CLNT_BAD_REQUEST}}) {
    std::vector<uint8_t> out;
    EXPECT_EQ(genrpcRequestBuild(out, kGroup, 1, 1, {genrpcArg::buf("abc", k.room)}), k.err)
        << k.room;
  }
}


// A reply is decoded only from its own bytes, whatever offsets the request it answers names.
TEST(RpcClient, ReplyParseReadsNothingBeyondTheReply) {
  Bytes req = request(kGroup, 29, {genrpcArg::u32()});
  struct Case {
    const char *what;
    uint32_t offsetIndex;  // argOffset entry moved far behind the message
  };
  for (Case k : {Case{"argument 0", 0}, Case{"argument 1", 1}}) {
    SCOPED_TRACE(k.what);
    Bytes q = req;
    constexpr uint32_t kFar = 0x10000;
    put32(q, 36 + 4 * k.offsetIndex, kFar);
    // A correct CRC leaves the far offset as the only reason to refuse the reply.
    seal(q);
    // The reply sits in a larger buffer whose bytes behind it look like a valid argument.
    Bytes space(q.size() + kFar + 64, 0);
    std::copy(q.begin(), q.end(), space.begin());
    // The bait is a complete record, length 4 and value 7, at the place the offset names. A parser
    // that followed it would report success, and space is large enough that such a read stays
    // inside the vector.
    put32(space, 120 + kFar, 4);
    put32(space, 120 + kFar + 4, 7);
    std::vector<genrpcArg> args = {genrpcArg::u32()};
    EXPECT_EQ(genrpcReplyParse(space.data(), q.size(), q, args).err, GENRPC_CLNT_BAD_REPLY);
  }
}

}  // namespace
