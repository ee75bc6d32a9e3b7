// Deferred replies on a server instance in the test process: a handler hands its request to a
// worker, the receive thread goes on serving, and the worker's reply is the one processing in
// place would have sent, byte for byte.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "genrpc_client.h"
#include "genrpc_defer.h"
#include "genrpc_srv.h"
#include "proc_runner.h"
#include "rpc_msg_support.h"
#include "vrf_ids.h"

namespace {

constexpr int32_t kInst = 4;
constexpr int32_t kGroup = GENRPC_GRP_TRACEROUTE;

// A gate that deferred work waits at, opened by the test.
std::mutex gateLock;
std::condition_variable gateMoved;
bool gateOpen = true;
void gateSet(bool open) {
  std::lock_guard<std::mutex> g(gateLock);
  gateOpen = open;
  gateMoved.notify_all();
}
void gatePass() {
  std::unique_lock<std::mutex> g(gateLock);
  gateMoved.wait(g, [] { return gateOpen; });
}

std::atomic<int32_t> maxWorkers{4};
std::atomic<int> finished{0};

// Function 1 hands itself over; wherever it then runs, it waits at the gate and writes every kind
// of output: its result (argument 1 plus one), a 16-bit output, a text and a new buffer length.
int32_t deferHandler(uint32_t, bufDesc **a, uint8_t *ret) {
  if (genrpcsrvDefer(maxWorkers.load()) == 0) return 0;
  gatePass();
  uint32_t v;
  memcpy(&v, a[1]->data, 4);
  v++;
  memcpy(ret, &v, 4);
  uint16_t out = 0xBEEF;
  memcpy(a[2]->data, &out, 2);
  memcpy(a[3]->data, "done", 5);
  a[3]->size = 5;
  finished++;
  return 0;
}

// Function 2 returns its argument plus one, at once.
int32_t incrHandler(uint32_t, bufDesc **a, uint8_t *ret) {
  uint32_t v;
  memcpy(&v, a[1]->data, 4);
  v++;
  memcpy(ret, &v, 4);
  return 0;
}

constexpr rpcsrvSpec kDefer = {
    deferHandler, 4, {GENRPC_KIND_U32, GENRPC_KIND_U32, GENRPC_KIND_U16, GENRPC_KIND_BUF}, 0, 0};
constexpr rpcsrvSpec kIncr = {incrHandler, 2, {GENRPC_KIND_U32, GENRPC_KIND_U32}, 0, 0};
const rpcsrvSpec *const kTable[GENRPC_FTABLE_SIZE] = {nullptr, &kDefer, &kIncr};

int threadCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The deferring request with every reserved word set, as a client library's sequence numbers.
Bytes deferRequest(uint32_t v) {
  Bytes m = request(kGroup, 1, {genrpcArg::u32(v), genrpcArg::u16(7), genrpcArg::buf("abc", 12)});
  put32(m, 12, 0x11111111);
  put32(m, 16, 0x22222222);
  put32(m, 24, 0x33333333);
  put32(m, 28, 0x44444444);
  seal(m);
  return m;
}

// What processing in place makes of a request: the receive check on a block of this table,
// outside any receive thread, so that the handler cannot hand it over.
Bytes inPlaceReply(const Bytes &req) {
  rpcsrvCtrl block{};
  block.grpTable[kGroup].ftable = kTable;
  block.grpTable[kGroup].attached = 1;
  block.grpActive[kGroup] = 1;
  Bytes buf(GENRPC_MSG_MAX, 0);
  std::copy(req.begin(), req.end(), buf.begin());
  int32_t len = static_cast<int32_t>(req.size());
  genrpcsrvMsgRxProcess(&block, buf.data(), GENRPC_MSG_MAX, &len);
  buf.resize(static_cast<size_t>(len));
  return buf;
}

uint32_t counter(uint32_t rpcsrvStats::*field) { return rpcsrvCountGet(&(ctrl[kInst].stats->*field)); }

class DeferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gateSet(true);
    maxWorkers = 4;
    finished = 0;
    idleThreads_ = threadCount();
    genrpcSrvCfg cfg{};
    cfg.srvInst = kInst;
    genrpcUnixSockSrvAddrGet(&cfg.addr, kVrfRpcDeferServer, kGroup);
    unlink(cfg.addr.sun_path);
    cfg.ownTask = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(genrpcSrvCreate(cfg), -1);
    ASSERT_EQ(genrpcSrcFtableAttach(kInst, kGroup, kTable), 0);
    ASSERT_TRUE(client_.connect(kVrfRpcDeferServer).ok());
  }
  void TearDown() override {
    gateSet(true);
    genrpcSrvDestroy(kInst);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(waitFor(2000, [&] { return threadCount() == idleThreads_; }))
        << threadCount() << " threads, " << idleThreads_ << " before the server";
  }
  // Sends raw bytes from a client of its own in a thread; the reply lands in *reply.
  std::thread exchangeAsync(const Bytes &req, Bytes *reply, genrpcOutcome *o, int timeoutMs) {
    return std::thread([=] {
      genrpcClient c;
      *o = c.connect(kVrfRpcDeferServer);
      if (o->ok()) *o = c.exchange(req.data(), req.size(), *reply, timeoutMs);
    });
  }
  genrpcOutcome incr(int timeoutMs) {
    std::vector<genrpcArg> a = {genrpcArg::u32(41)};
    genrpcOutcome o = client_.call(2, a, timeoutMs);
    EXPECT_TRUE(!o.ok() || o.result == 42);
    return o;
  }

  genrpcClient client_;
  int idleThreads_ = 0;
};

TEST_F(DeferTest, OthersAreServedAndTheDeferredReplyIsTheInPlaceOne) {
  Bytes req = deferRequest(99);
  Bytes want = inPlaceReply(req);
  ASSERT_EQ(finished.exchange(0), 1);
  gateSet(false);
  Bytes got;
  genrpcOutcome o;
  std::thread caller = exchangeAsync(req, &got, &o, 5000);
  ASSERT_TRUE(waitFor(2000, [] { return rpcsrvCountGet(&ctrl[kInst].stats->rxOk) == 1; }));
  for (int i = 0; i < 3; i++) {
    genrpcOutcome served = incr(500);
    EXPECT_TRUE(served.ok()) << "held up by the deferred request: "
                             << genrpcOutcomeText(served, client_.serverPath());
  }
  EXPECT_EQ(threadCount(), idleThreads_ + 3) << "the receive thread, the caller's and one worker";
  gateSet(true);
  caller.join();
  ASSERT_TRUE(o.ok()) << genrpcOutcomeText(o, client_.serverPath());
  EXPECT_EQ(got, want) << "the reply differs from the one processed in place";
  EXPECT_EQ(get32(got, 12), 0x11111111u) << "reserved words echoed";
  EXPECT_EQ(get32(got, argAt(got, 0) + 4), 100u);
  EXPECT_EQ(finished.load(), 1) << "the handler ran once, on the worker";
  EXPECT_TRUE(waitFor(2000, [] { return counter(&rpcsrvStats::txOk) == 4; }));
  EXPECT_EQ(counter(&rpcsrvStats::rxOk), 4u) << "one reply per request";
  EXPECT_EQ(counter(&rpcsrvStats::txErr), 0u);
}

// With the workers all busy, a further deferring request runs in place and holds the receive
// thread, as every request did before deferral existed.
TEST_F(DeferTest, BeyondTheWorkerLimitTheRequestRunsInPlace) {
  maxWorkers = 1;
  gateSet(false);
  Bytes first, second;
  genrpcOutcome o1, o2;
  std::thread a = exchangeAsync(deferRequest(1), &first, &o1, 5000);
  ASSERT_TRUE(waitFor(2000, [] { return rpcsrvCountGet(&ctrl[kInst].stats->rxOk) == 1; }));
  std::thread b = exchangeAsync(deferRequest(2), &second, &o2, 5000);
  usleep(100000);  // the second request is in its handler, on the receive thread
  EXPECT_EQ(incr(300).err, GENRPC_CLNT_TIMEOUT) << "the receive thread is held";
  gateSet(true);
  a.join();
  b.join();
  ASSERT_TRUE(o1.ok() && o2.ok());
  EXPECT_EQ(get32(first, argAt(first, 0) + 4), 2u);
  EXPECT_EQ(get32(second, argAt(second, 0) + 4), 3u);
  EXPECT_TRUE(incr(2000).ok());
}

TEST_F(DeferTest, DestroyWaitsForTheWorkers) {
  gateSet(false);
  Bytes got;
  genrpcOutcome o;
  std::thread caller = exchangeAsync(deferRequest(5), &got, &o, 5000);
  ASSERT_TRUE(waitFor(2000, [] { return rpcsrvCountGet(&ctrl[kInst].stats->rxOk) == 1; }));
  std::thread opener([] {
    usleep(200000);
    gateSet(true);
  });
  EXPECT_EQ(genrpcSrvDestroy(kInst), 0);
  EXPECT_EQ(finished.load(), 1) << "destroyed before the worker was done";
  opener.join();
  caller.join();
  EXPECT_TRUE(o.ok()) << "the worker's reply went out before the socket closed";
}

}  // namespace
