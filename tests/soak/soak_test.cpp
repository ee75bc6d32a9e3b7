// Soak: eight clients call all 30 traceroute functions with valid and invalid arguments, and send
// malformed datagrams, while up to 16 asynchronous sessions trace through a namespace network
// and are started, ended, freed and flushed at random. Beside them a hostile client, a process
// of a throwaway user, sends malformed datagrams, tries the other clients' handles and sends
// from unsafe addresses; it holds no table slot. Every request must get exactly its own
// reply, the daemon must never stall, and at the end every session the clients allocated is
// accounted for and the daemon holds no more memory or descriptors than after its warm-up.
//
// TR_SOAK_SECONDS sets the run time (default 60); TR_SOAK_SEED replays a run's random choices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hostile.h"
#include "daemon_rpc.h"
#include "netns.h"
#include "throwaway_user.h"
#include "traceroute_rpc.h"
#include "vrf_ids.h"

namespace {

constexpr int kClients = 8;
constexpr int kStallMs = 10000;  // the watchdog's limit for a daemon that answers nobody
constexpr uint16_t kSilentPort = 33600;  // the destination drops probes from this port on
constexpr char kDropHighPorts[] =
    "table inet trsoak {\n chain in {\n type filter hook input priority 0;\n"
    " udp dport 33600-33999 drop\n }\n}";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int envInt(const char *name, int fallback) {
  const char *v = getenv(name);
  return v != nullptr && *v != '\0' ? atoi(v) : fallback;
}

struct Session {
  int owner;
  std::string name;
  bool everStarted = false;
  uint32_t ipDa = 0;
  uint16_t maxTtl = 30;
  uint16_t probeSize = 0;
};

// What the clients know about the daemon's table. Allocation, free, flush and the checks that
// need the whole table hold `table` exclusively, so `live` is then exactly the daemon's table;
// calls on one's own session hold it shared.
struct Ledger {
  std::shared_mutex table;
  std::mutex m;  // guards the fields below
  std::map<uint16_t, Session> live;
  std::vector<uint16_t> freed;  // handles released by the clients
  uint64_t allocs = 0, frees = 0, flushed = 0;
};

struct Counters {
  std::atomic<uint64_t> sent{0}, replied{0}, malformed{0};
  std::atomic<int64_t> lastReplyMs{0};
};

class SoakClient {
 public:
  SoakClient(int id, uint32_t seed, Ledger &ledger, Counters &counters, const NetnsChain &net)
      : id_(id), rng_(seed), ledger_(ledger), n_(counters), net_(net) {}

  void run(const std::atomic<bool> &stop) {
    if (!c_.connect(kVrfSoak).ok()) {
      ADD_FAILURE() << "client " << id_ << " cannot connect";
      return;
    }
    while (!stop.load()) step();
  }

  // One last request: a reply sent twice or too late would be taken for its answer.
  void finalCheck() { EXPECT_TRUE(call(TR_RPC_MAX_SESSIONS_GET, trArgs(29, 0)).ok(0)); }

  // Sends one request and takes the very next datagram as its reply, so a lost, late or doubled
  // reply shows as a missing or foreign sequence number.
  TrReply call(int32_t f, std::vector<genrpcArg> args, int32_t group = GENRPC_GRP_TRACEROUTE) {
    TrReply r;
    r.a = std::move(args);
    std::vector<uint8_t> req, reply;
    uint32_t seq = ++seq_;
    r.o.err = genrpcRequestBuild(req, group, f, seq, r.a);
    if (r.o.err != GENRPC_CLNT_OK) {
      ADD_FAILURE() << "function " << f << ": request not built";
      return r;
    }
    r.o = exchange(req, reply);
    if (!r.o.ok()) return r;
    uint32_t got = 0;
    if (reply.size() >= GENRPC_HDR_LEN) memcpy(&got, reply.data() + 12, sizeof got);
    EXPECT_EQ(got, seq) << "client " << id_ << " function " << f << ": not the reply to this request";
    r.o = genrpcReplyParse(reply.data(), reply.size(), req, r.a);
    EXPECT_TRUE(r.o.ok() || r.o.err == GENRPC_CLNT_STATUS)
        << "function " << f << ": " << genrpcOutcomeText(r.o, c_.serverPath());
    return r;
  }

 private:
  using Lock = std::unique_lock<std::shared_mutex>;
  using Shared = std::shared_lock<std::shared_mutex>;

  genrpcOutcome exchange(const std::vector<uint8_t> &req, std::vector<uint8_t> &reply) {
    n_.sent++;
    genrpcOutcome o = c_.exchange(req.data(), req.size(), reply, 8000);
    if (o.ok()) {
      n_.replied++;
      n_.lastReplyMs = nowMs();
    } else {
      ADD_FAILURE() << "client " << id_ << ": no reply: " << genrpcOutcomeText(o, c_.serverPath());
    }
    return o;
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  void step() {
    // Weights: reads and configuration dominate, as from a management client.
    static constexpr void (SoakClient::*kActions[])() = {
        &SoakClient::alloc,   &SoakClient::alloc,     &SoakClient::configure, &SoakClient::configure,
        &SoakClient::badValue, &SoakClient::start,    &SoakClient::start,     &SoakClient::read,
        &SoakClient::read,    &SoakClient::read,      &SoakClient::end,       &SoakClient::release,
        &SoakClient::flush,   &SoakClient::walk,      &SoakClient::foreignHandle,
        &SoakClient::malformed, &SoakClient::malformed};
    (this->*kActions[pick(sizeof kActions / sizeof kActions[0])])();
  }

  // One of this client's sessions, or false when it has none. Caller holds the table lock.
  bool mine(uint16_t *handle, Session *s) {
    std::lock_guard<std::mutex> g(ledger_.m);
    std::vector<uint16_t> own;
    for (const auto &[h, sess] : ledger_.live) {
      if (sess.owner == id_) own.push_back(h);
    }
    if (own.empty()) return false;
    *handle = own[pick(static_cast<int>(own.size()))];
    *s = ledger_.live[*handle];
    return true;
  }

  void update(uint16_t handle, const std::function<void(Session &)> &fn) {
    std::lock_guard<std::mutex> g(ledger_.m);
    fn(ledger_.live[handle]);
  }

  void alloc() {
    Lock l(ledger_.table);
    std::string name = "c" + std::to_string(id_) + "-" + std::to_string(names_++);
    size_t live = ledger_.live.size();
    switch (pick(4)) {
      case 0: {  // a key that is taken, or one too long: refused
        uint16_t h;
        Session s;
        std::string key = mine(&h, &s) ? s.name : std::string(32, 'x');
        EXPECT_TRUE(call(1, trArgs(1, 0, 0, "soak", key)).ok(1)) << key;
        return;
      }
      default: {
        const int32_t modes[] = {0, 2, 7, -1};  // all asynchronous
        TrReply r = call(1, trArgs(1, 0, static_cast<uint32_t>(modes[pick(4)]), "soak", name));
        if (!r.o.ok()) return;
        if (live == kTableSize) {
          EXPECT_EQ(r.o.result, 1) << "allocated beyond a full table";
          return;
        }
        ASSERT_EQ(r.o.result, 0) << "refused with " << live << " sessions in the table";
        uint16_t h = static_cast<uint16_t>(r.a[3].value);
        std::lock_guard<std::mutex> g(ledger_.m);
        EXPECT_EQ(ledger_.live.count(h), 0u) << "handle " << h << " issued twice";
        ledger_.live[h] = Session{id_, name};
        ledger_.allocs++;
      }
    }
  }

  void configure() {
    Shared l(ledger_.table);
    uint16_t h;
    Session s;
    if (!mine(&h, &s)) return;
    const uint32_t dsts[] = {net_.destAddr(), NetnsChain::westAddr(1), NetnsChain::westAddr(2),
                             0xC613C801 /* 198.19.200.1: no route */};
    uint32_t v = 0;
    int32_t f = 0;
    switch (pick(11)) {
      case 0: f = TR_RPC_DEST_ADDR_SET; v = dsts[pick(4)]; break;
      case 1: f = TR_RPC_PROBE_PER_HOP_SET; v = 1 + pick(3); break;
      case 2: f = TR_RPC_PROBE_INTERVAL_SET; v = 1; break;
      case 3: f = TR_RPC_MAX_TTL_SET; v = 2 + pick(5); break;
      case 4: f = TR_RPC_MAX_FAIL_SET; v = 1 + pick(3); break;
      case 5: f = TR_RPC_PROBE_SIZE_SET; v = pick(200); break;
      case 6: f = TR_RPC_DEST_PORT_SET; v = pick(2) ? 33434 : kSilentPort; break;
      case 7: f = TR_RPC_INIT_TTL_SET; v = 1 + pick(2); break;
      case 8: f = TR_RPC_VR_ID_SET; v = pick(64); break;
      case 9: f = TR_RPC_SOURCE_ADDR_SET; v = pick(2) ? 0 : net_.clientAddr(); break;
      default: f = TR_RPC_DONT_FRAG_SET; v = pick(2); break;
    }
    if (!call(f, trArgs(f, h, v)).ok(0)) {
      ADD_FAILURE() << "function " << f << " value " << v << " refused on a live session";
      return;
    }
    update(h, [&](Session &u) {
      if (f == TR_RPC_DEST_ADDR_SET) u.ipDa = v;
      if (f == TR_RPC_MAX_TTL_SET) u.maxTtl = static_cast<uint16_t>(v);
      if (f == TR_RPC_PROBE_SIZE_SET) u.probeSize = static_cast<uint16_t>(v);
    });
  }

  // A value out of range is refused and changes nothing that reads back.
  void badValue() {
    Shared l(ledger_.table);
    uint16_t h;
    Session s;
    if (!mine(&h, &s)) return;
    const struct {
      int32_t f;
      uint32_t v;
    } bad[] = {{TR_RPC_MAX_TTL_SET, 0},          {TR_RPC_MAX_TTL_SET, 256},
               {TR_RPC_PROBE_SIZE_SET, 39937},   {TR_RPC_PROBE_PER_HOP_SET, 0},
               {TR_RPC_PROBE_PER_HOP_SET, 11},   {TR_RPC_PROBE_INTERVAL_SET, 61},
               {TR_RPC_VR_ID_SET, 64},           {TR_RPC_DEST_PORT_SET, 0},
               {TR_RPC_MAX_FAIL_SET, 256}};
    auto b = bad[pick(sizeof bad / sizeof bad[0])];
    EXPECT_TRUE(call(b.f, trArgs(b.f, h, b.v)).ok(1)) << "function " << b.f << " value " << b.v;
    TrReply ttl = call(TR_RPC_MAX_TTL_GET, trArgs(TR_RPC_MAX_TTL_GET, h));
    if (ttl.ok(0)) {
      EXPECT_EQ(ttl.a[1].value, s.maxTtl);
    }
    TrReply size = call(TR_RPC_PROBE_SIZE_GET, trArgs(TR_RPC_PROBE_SIZE_GET, h));
    if (size.ok(0)) {
      EXPECT_EQ(size.a[1].value, s.probeSize);
    }
  }

  void start() {
    Shared l(ledger_.table);
    uint16_t h;
    Session s;
    if (!mine(&h, &s)) return;
    TrReply q = call(TR_RPC_QUERY, trArgs(TR_RPC_QUERY, h));
    if (!q.ok(0)) {
      ADD_FAILURE() << "query refused on a live session";
      return;
    }
    bool running = q.a[1].value == 1;
    TrReply r = call(TR_RPC_START, trArgs(TR_RPC_START, h));
    // Only its owner starts a session, but the task may end it at any moment.
    if (!running) {
      EXPECT_TRUE(r.ok(0)) << "a session that was not running could not start";
    }
    if (r.ok(0)) update(h, [](Session &u) { u.everStarted = true; });
  }

  void read() {
    Shared l(ledger_.table);
    uint16_t h;
    Session s;
    if (!mine(&h, &s)) return;
    switch (pick(6)) {
      case 0: EXPECT_TRUE(call(TR_RPC_QUERY, trArgs(TR_RPC_QUERY, h)).ok(0)); break;
      case 1: {
        TrReply r = call(TR_RPC_DEST_ADDR_GET, trArgs(TR_RPC_DEST_ADDR_GET, h));
        EXPECT_TRUE(r.ok(0));
        if (r.ok(0)) {
          EXPECT_EQ(r.a[1].value, s.ipDa);
        }
        break;
      }
      case 2: {
        TrReply r = call(TR_RPC_RESULT_GET, trArgs(TR_RPC_RESULT_GET, 0, 0, "soak", s.name));
        EXPECT_TRUE(r.ok(0));
        if (r.ok(0)) {
          EXPECT_EQ(r.a[2].value, h);
        }
        break;
      }
      case 3: {
        TrReply r = call(TR_RPC_HANDLE_GET, trArgs(TR_RPC_HANDLE_GET, 0, 0, "soak", s.name));
        EXPECT_TRUE(r.ok(0));
        if (r.ok(0)) {
          EXPECT_EQ(r.a[2].value, h);
        }
        EXPECT_TRUE(call(5, trArgs(5, 0, 0, "soak", "no-such-" + s.name)).ok(1));
        break;
      }
      case 4: EXPECT_TRUE(call(TR_RPC_MAX_SESSIONS_GET, trArgs(29, 0)).ok(0)); break;
      default: hops(h); break;
    }
  }

  // Hop reads may find no hop yet; whatever they return must be a consistent hop.
  void hops(uint16_t h) {
    const int32_t fs[] = {TR_RPC_HOP_GET_FIRST, TR_RPC_HOP_GET_NEXT, TR_RPC_HOP_GET,
                          TR_RPC_HOP_GET_ENTRY};
    int32_t f = fs[pick(4)];
    uint32_t hop = f == TR_RPC_HOP_GET_NEXT && pick(2) ? 0xFFFF : pick(kHopSlots);
    TrReply r = call(f, trArgs(f, h, hop));
    if (!r.ok(0)) return;
    uint32_t sent = r.a[7].value, recvd = r.a[8].value;
    EXPECT_LE(recvd, sent) << "function " << f;
    if (recvd > 0) {
      EXPECT_LE(r.a[4].value, r.a[5].value) << "minRtt above maxRtt";
    }
  }

  void end() {
    Shared l(ledger_.table);
    uint16_t h;
    Session s;
    if (!mine(&h, &s)) return;
    EXPECT_TRUE(call(TR_RPC_SESSION_END, trArgs(TR_RPC_SESSION_END, h)).ok(0));
    TrReply q = call(TR_RPC_QUERY, trArgs(TR_RPC_QUERY, h));
    EXPECT_TRUE(q.ok(0) && q.a[1].value == 0) << "still running after the end";
  }

  void release() {
    Lock l(ledger_.table);
    uint16_t h;
    Session s;
    if (!mine(&h, &s)) return;
    EXPECT_TRUE(call(TR_RPC_FREE, trArgs(TR_RPC_FREE, h)).ok(0));
    EXPECT_TRUE(call(TR_RPC_QUERY, trArgs(TR_RPC_QUERY, h)).ok(1)) << "freed handle still valid";
    std::lock_guard<std::mutex> g(ledger_.m);
    ledger_.live.erase(h);
    ledger_.freed.push_back(h);
    ledger_.frees++;
  }

  // The flush frees every completed session of every client; sessions never started survive.
  void flush() {
    Lock l(ledger_.table);
    EXPECT_TRUE(call(TR_RPC_FLUSH_DONE, {}).ok(0));
    std::lock_guard<std::mutex> g(ledger_.m);
    for (auto it = ledger_.live.begin(); it != ledger_.live.end();) {
      bool exists = call(TR_RPC_QUERY, trArgs(TR_RPC_QUERY, it->first)).ok(0);
      if (!it->second.everStarted) {
        EXPECT_TRUE(exists) << "flush freed an allocated session";
      }
      if (exists) {
        ++it;
        continue;
      }
      ledger_.freed.push_back(it->first);
      ledger_.flushed++;
      it = ledger_.live.erase(it);
    }
  }

  // Both walks over the table see exactly the sessions the clients hold.
  void walk() {
    Lock l(ledger_.table);
    std::map<uint16_t, std::string> expected;
    {
      std::lock_guard<std::mutex> g(ledger_.m);
      for (const auto &[h, s] : ledger_.live) expected[h] = s.name;
    }
    std::map<uint16_t, std::string> byView, byHandle;
    TrReply r = call(TR_RPC_GET_FIRST, trArgs(TR_RPC_GET_FIRST, 0));
    while (r.ok(0) && byView.size() <= kTableSize) {
      uint16_t h = static_cast<uint16_t>(r.a[2].value);
      byView[h] = r.a[1].text;
      r = call(TR_RPC_GET_NEXT, trArgs(TR_RPC_GET_NEXT, h, 0, r.a[0].text, r.a[1].text));
    }
    TrReply n = call(TR_RPC_SESSION_HANDLE_GET_NEXT, trArgs(23, 0, 0, "", ""));
    while (n.ok(0) && byHandle.size() <= kTableSize) {
      uint16_t h = static_cast<uint16_t>(n.a[2].value);
      byHandle[h] = n.a[1].text;
      n = call(23, trArgs(23, h, 0, n.a[0].text, n.a[1].text));
    }
    EXPECT_EQ(byView, expected) << "functions 21 and 22";
    EXPECT_EQ(byHandle, expected) << "function 23";
  }

  // Handles that name no session of the table are refused by every operation that validates.
  void foreignHandle() {
    Lock l(ledger_.table);
    uint16_t h;
    {
      std::lock_guard<std::mutex> g(ledger_.m);
      do {
        h = !ledger_.freed.empty() && pick(2) ? ledger_.freed[pick(static_cast<int>(ledger_.freed.size()))]
                                              : static_cast<uint16_t>(pick(65536));
      } while (ledger_.live.count(h) != 0);
    }
    const int32_t fs[] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 24, 25, 26, 27, 28};
    int32_t f = fs[pick(sizeof fs / sizeof fs[0])];
    uint32_t v = f == TR_RPC_HOP_GET_NEXT ? 0xFFFF : 1;  // a value every setter accepts
    EXPECT_TRUE(call(f, trArgs(f, h, v)).ok(1)) << "function " << f << " handle " << h;
  }

  // Datagrams the server must refuse with a header-only status reply.
  void malformed() {
    Shared l(ledger_.table);
    n_.malformed++;
    std::vector<uint8_t> req;
    genrpcRequestBuild(req, GENRPC_GRP_TRACEROUTE, TR_RPC_MAX_SESSIONS_GET, 0, trArgs(29, 0));
    int32_t expect = 0;
    switch (pick(8)) {
      case 0:  // shorter than a header
        req.resize(pick(GENRPC_HDR_LEN));
        for (uint8_t &b : req) b = static_cast<uint8_t>(pick(256));
        expect = GENRPC_STATUS_TOO_SHORT;
        break;
      case 1:  // damaged in transit
        req[GENRPC_HDR_LEN + pick(static_cast<int>(req.size()) - GENRPC_HDR_LEN - 4)] ^= 0x5A;
        expect = GENRPC_STATUS_BAD_MSG;
        break;
      case 2:
        genrpcRequestBuild(req, 4 + pick(3), TR_RPC_MAX_SESSIONS_GET, 0, trArgs(29, 0));
        expect = GENRPC_STATUS_NO_GROUP;
        break;
      case 3:
        genrpcRequestBuild(req, GENRPC_GRP_TRACEROUTE, pick(2) ? 0 : 31, 0, trArgs(29, 0));
        expect = GENRPC_STATUS_NO_FUNC;
        break;
      case 4:  // a setter without its value
        genrpcRequestBuild(req, GENRPC_GRP_TRACEROUTE, TR_RPC_MAX_TTL_SET, 0, trArgs(2, 1));
        expect = GENRPC_STATUS_BAD_ARGS;
        break;
      case 5:  // a 16-bit value where 32 bits belong
        genrpcRequestBuild(req, GENRPC_GRP_TRACEROUTE, TR_RPC_DEST_ADDR_SET, 0, trArgs(14, 1, 1));
        expect = GENRPC_STATUS_BAD_ARGS;
        break;
      case 6:
        if (pick(8) == 0) {  // longer than the largest message
          req.assign(GENRPC_MSG_MAX + 1 + pick(64), 0);
          expect = GENRPC_STATUS_TOO_LONG;
          break;
        }
        [[fallthrough]];
      default:  // noise of a plausible length
        req.resize(GENRPC_HDR_LEN + pick(2000));
        for (uint8_t &b : req) b = static_cast<uint8_t>(pick(256));
        expect = 1;  // any refusal
        break;
    }
    std::vector<uint8_t> reply;
    if (!exchange(req, reply).ok()) return;
    int32_t status = 0;
    ASSERT_GE(reply.size(), static_cast<size_t>(GENRPC_HDRONLY_LEN));
    memcpy(&status, reply.data() + 20, sizeof status);
    if (expect == 1) {
      EXPECT_NE(status, GENRPC_STATUS_OK) << "noise of " << req.size() << " bytes accepted";
    } else {
      EXPECT_EQ(status, expect) << req.size() << " bytes";
    }
  }

  static constexpr size_t kTableSize = 16;
  static constexpr int kHopSlots = 29;

  int id_;
  std::mt19937 rng_;
  Ledger &ledger_;
  Counters &n_;
  const NetnsChain &net_;
  genrpcClient c_;
  uint32_t seq_ = 0;
  int names_ = 0;
};

// The hostile client's loop, in a process of its own user until deadlineMs. 0 when the daemon
// refused it everything it must refuse; otherwise the number of the broken rule (and a line on
// standard error).
int hostileLoop(int64_t deadlineMs, uint32_t seed, const std::string &ownDir) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  genrpcClient c;
  if (!c.connect(kVrfSoak).ok()) return 10;
  sockaddr_un srv{};
  genrpcUnixSockSrvAddrGet(&srv, kVrfSoak, GENRPC_GRP_TRACEROUTE);
  auto broke = [](int rule, const char *what, int32_t f) {
    fprintf(stderr, "hostile client: %s (function %d)\n", what, f);
    return rule;
  };
  uint64_t tries[3] = {};
  while (nowMs() < deadlineMs) {
    int kind = pick(3);
    tries[kind]++;
    switch (kind) {
      case 0: {  // noise: a header-only refusal comes back
        std::vector<uint8_t> req(pick(GENRPC_HDR_LEN + 600)), reply;
        for (uint8_t &b : req) b = static_cast<uint8_t>(pick(256));
        genrpcOutcome o = c.exchange(req.data(), req.size(), reply, 8000);
        int32_t status = 0;
        if (o.ok() && reply.size() >= GENRPC_HDRONLY_LEN) memcpy(&status, reply.data() + 20, 4);
        if (!o.ok() || status == GENRPC_STATUS_OK) return broke(11, "noise not refused", 0);
        break;
      }
      case 1: {  // the other clients' sessions, found by a walk (reads are open to all)
        TrReply first = trCall(c, TR_RPC_GET_FIRST, 0, 0, "", "", 8000);
        if (!first.o.ok()) return broke(12, "no reply to a walk", TR_RPC_GET_FIRST);
        if (first.o.result != 0) break;
        uint16_t h = static_cast<uint16_t>(first.a[2].value);
        const int32_t changes[] = {TR_RPC_SESSION_END, TR_RPC_FREE,         TR_RPC_START,
                                   TR_RPC_MAX_TTL_SET, TR_RPC_DEST_ADDR_SET, TR_RPC_DEST_PORT_SET};
        int32_t f = changes[pick(6)];
        TrReply r = trCall(c, f, h, f == TR_RPC_DEST_ADDR_SET ? 0x7f000001u : 7u, "", "", 8000);
        // End and free accept a handle whose session its owner freed meanwhile (a free slot
        // with that stored handle) and change nothing; the owner's ledger sees any real loss.
        bool goneMeanwhile = (f == TR_RPC_SESSION_END || f == TR_RPC_FREE) && r.ok(0) &&
                             trCall(c, TR_RPC_QUERY, h, 0, "", "", 8000).ok(1);
        if (!r.ok(1) && !goneMeanwhile) return broke(13, "another user's session changed", f);
        if (pick(4) == 0 && !trCall(c, TR_RPC_FLUSH_DONE, 0, 0, "", "", 8000).ok(0)) {
          return broke(14, "flush refused", TR_RPC_FLUSH_DONE);
        }
        break;
      }
      default: {  // unsafe sender addresses: neither processed nor answered
        const std::string names[] = {"tmp/zxstraceroute.60", "@zxctraceroute.60.hostile",
                                     "/tmp/zxsping.60." + std::to_string(getpid())};
        HostileSend h;
        h.cwd = ownDir;
        h.bindName = names[pick(3)];
        h.server = srv.sun_path;
        genrpcRequestBuild(h.request, GENRPC_GRP_TRACEROUTE, TR_RPC_MAX_SESSIONS_GET, 1,
                           trArgs(29, 0));
        h.waitMs = 100;
        int rc = hostileSend(h);
        if (h.bindName[0] != '@') unlink(h.bindName.c_str());  // from ownDir, the cwd now
        if (rc == 0) return broke(15, "an unsafe sender was answered", 29);
        if (rc != 1) return broke(16, "an unsafe sender could not even send", 29);
        break;
      }
    }
  }
  printf("soak: hostile client: %llu noise datagrams, %llu tries on others' sessions, %llu unsafe "
         "senders, all refused\n",
         static_cast<unsigned long long>(tries[0]), static_cast<unsigned long long>(tries[1]),
         static_cast<unsigned long long>(tries[2]));
  fflush(stdout);
  return 0;
}

struct Usage {
  long rssKb;
  int fds;
};

Usage usage(const TrDaemon &d) { return {processRssKb(d.pid()), processFdCount(d.pid())}; }

TEST(Soak, ClientsAndSessionsAtRandom) {
  const int seconds = envInt("TR_SOAK_SECONDS", 60);
  const uint32_t seed = static_cast<uint32_t>(envInt("TR_SOAK_SEED", static_cast<int>(time(nullptr))));
  RecordProperty("seed", static_cast<int>(seed));
  printf("soak: %d s, seed %u (TR_SOAK_SEED)\n", seconds, seed);

  ThrowawayUser hostileUser;
  ASSERT_TRUE(hostileUser.ok()) << "useradd failed";
  UserDir hostileDir(hostileUser);
  ASSERT_TRUE(hostileDir.ok());
  ASSERT_EQ(mkdir(hostileDir.at("tmp").c_str(), 0755), 0);
  ASSERT_EQ(chown(hostileDir.at("tmp").c_str(), hostileUser.uid(), hostileUser.gid()), 0);
  NetnsChain net(2);
  ASSERT_TRUE(net.ok());
  ASSERT_TRUE(net.node(net.destination()).nft(kDropHighPorts));
  TrDaemon daemon(net.node(0).name(), kVrfSoak);
  ASSERT_TRUE(daemon.waitServing(5000)) << daemon.err();
  const Usage idle = usage(daemon);

  Ledger ledger;
  Counters counters;
  counters.lastReplyMs = nowMs();
  std::vector<std::unique_ptr<SoakClient>> clients;
  for (int i = 0; i < kClients; i++) {
    clients.push_back(std::make_unique<SoakClient>(i, seed + i, ledger, counters, net));
  }
  // Forked before the client threads exist, so that no lock of theirs is held in the child.
  const int64_t hostileEndMs = nowMs() + seconds * 1000LL;
  pid_t hostile = hostileUser.start(
      [&] { return hostileLoop(hostileEndMs, seed ^ 0x5EC, hostileDir.at("")); });
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (auto &c : clients) threads.emplace_back([&, p = c.get()] { p->run(stop); });

  // Watchdog: a daemon that answers nobody for kStallMs, or that died, ends the run.
  Usage warm{-1, -1};
  const int64_t startMs = nowMs(), endMs = startMs + seconds * 1000LL;
  bool stalled = false, died = false;
  while (nowMs() < endMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (nowMs() - counters.lastReplyMs.load() > kStallMs) stalled = true;
    if (!daemon.running()) died = true;
    if (stalled || died) break;
    if (warm.rssKb < 0 && nowMs() - startMs > seconds * 1000LL / 3) warm = usage(daemon);
  }
  stop = true;
  for (std::thread &t : threads) t.join();
  int hostileStatus = -1;
  waitFor(20000, [&] {  // its last call may wait out a time limit of 8 s
    int st = 0;
    if (waitpid(hostile, &st, WNOHANG) != hostile) return false;
    hostileStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
  });
  if (hostileStatus < 0) stopChild(hostile);
  EXPECT_EQ(hostileStatus, 0) << "the hostile client got what it must not (see its line above)";
  ASSERT_FALSE(died) << "the daemon died:\n" << daemon.err().substr(0, 4000);
  ASSERT_FALSE(stalled) << "no reply for " << kStallMs << " ms: the daemon is stuck";

  printf("soak: %llu requests (%llu malformed), %llu replies; %llu sessions allocated, %llu freed, "
         "%llu flushed; %zu probe reports\n",
         static_cast<unsigned long long>(counters.sent.load()),
         static_cast<unsigned long long>(counters.malformed.load()),
         static_cast<unsigned long long>(counters.replied.load()),
         static_cast<unsigned long long>(ledger.allocs), static_cast<unsigned long long>(ledger.frees),
         static_cast<unsigned long long>(ledger.flushed), daemon.probeReports());
  EXPECT_EQ(counters.replied.load(), counters.sent.load()) << "requests without a reply";
  EXPECT_GT(ledger.allocs, 100u) << "too little load to prove anything";
  EXPECT_GT(daemon.probeReports(), 100u) << "the sessions hardly traced";
  for (auto &c : clients) c->finalCheck();

  // Every session still held is in the table; freeing them empties it.
  SoakClient &last = *clients[0];
  for (const auto &[h, s] : ledger.live) {
    TrReply r = last.call(TR_RPC_HANDLE_GET, trArgs(5, 0, 0, "soak", s.name));
    EXPECT_TRUE(r.ok(0) && r.a[2].value == h) << s.name;
    EXPECT_TRUE(last.call(TR_RPC_FREE, trArgs(TR_RPC_FREE, h)).ok(0));
    ledger.frees++;
  }
  EXPECT_TRUE(last.call(TR_RPC_GET_FIRST, trArgs(TR_RPC_GET_FIRST, 0)).ok(1)) << "table not empty";
  EXPECT_EQ(ledger.allocs, ledger.frees + ledger.flushed);

  // Sockets close with their sessions and the task ends after the last one.
  EXPECT_TRUE(waitFor(3000, [&] { return usage(daemon).fds == idle.fds; }))
      << "descriptors: " << idle.fds << " idle, " << usage(daemon).fds << " at the end:\n"
      << processFdList(daemon.pid());
  const Usage end = usage(daemon);
  printf("soak: daemon VmRSS %ld kB idle, %ld kB after warm-up, %ld kB at the end\n", idle.rssKb,
         warm.rssKb, end.rssKb);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's quarantine and shadow memory keep growing, so only a plain build can tell.
  ASSERT_GT(warm.rssKb, 0);
  EXPECT_LE(end.rssKb, warm.rssKb + 512) << "resident memory grew after the warm-up";
#endif
  EXPECT_TRUE(daemon.running());
}

}  // namespace
