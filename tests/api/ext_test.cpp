// The extension queries: probe history, completion and VRF. Probes are sent to the broadcast
// address, which the kernel refuses without SO_BROADCAST (EACCES), so nothing leaves the host;
// replies are crafted and handed to the reply path as the driver would.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "api_fixture.h"
#include "traceroute_engine.h"
#include "traceroute_history.h"

namespace {

constexpr uint32_t kBroadcast = 0xFFFFFFFF;
constexpr uint32_t kRouter = 0xC6120009;    // 198.18.0.9, the crafted replies' sender
constexpr uint32_t kNotLocal = 0xC6124D01;  // 198.18.77.1: no interface holds it

struct Report {
  int32_t ttl;
  uint32_t addr;
  uint16_t hop, probe;
  uint32_t rtt;
  char code;
};
std::vector<Report> reports;

int record(uint16_t, int32_t ttl, uint32_t addr, uint16_t hop, uint16_t probe, uint32_t rtt,
           uint8_t code) {
  reports.push_back({ttl, addr, hop, probe, rtt, static_cast<char>(code)});
  return 0;
}

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// An ICMP error (outer IP header first) quoting the UDP header of the session's probe.
std::vector<uint8_t> reply(const traceRouteEntry &e, uint8_t type, uint8_t code, uint16_t mtu = 0) {
  std::vector<uint8_t> p(20 + 8 + 20 + 8, 0);
  p[0] = 0x45;
  p[9] = 1;
  p[20] = type;
  p[21] = code;
  put16(p, 26, mtu);
  p[28] = 0x45;
  p[28 + 9] = 17;
  put16(p, 48, e.udpPort);
  put16(p, 50, e.port);
  put16(p, 52, 8u + e.probeSize);
  return p;
}

struct Read {
  int32_t rc;
  std::vector<traceRouteProbeRecord> records;
  uint32_t lastOpen, nextSeq, lost;
};

Read history(uint16_t handle, uint32_t fromSeq, uint32_t room = TR_PROBE_HISTORY_LEN) {
  Read r{};
  r.records.resize(room);
  uint32_t count = 0xEEEE;
  r.lastOpen = r.nextSeq = r.lost = 0xEEEE;
  r.rc = traceRouteProbeHistoryGet(handle, fromSeq, r.records.data(), room, &count, &r.lastOpen,
                                   &r.nextSeq, &r.lost);
  r.records.resize(r.rc == 0 ? count : 0);
  return r;
}

class ExtTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    reports.clear();
  }
  void TearDown() override {
    for (uint16_t h : handles_) traceRouteFree(h);  // closes the sockets of a running one
    ApiTest::TearDown();
  }

  // A session driven by hand: running, with a UDP socket of its own and no ICMP socket.
  uint16_t running(uint16_t probePerHop = 3, uint16_t maxFail = 255) {
    uint16_t h = alloc("ext", ("s" + std::to_string(handles_.size())).c_str());
    handles_.push_back(h);
    withLock([&] {
      traceRouteEntry *e = slot(h & 15);
      e->ipDa = kBroadcast;
      e->probePerHop = probePerHop;
      e->maxFail = maxFail;
      e->maxTtl = 255;
      e->callback = record;
      e->udpSock = socket(AF_INET, SOCK_DGRAM, 0);
      e->icmpSock = -1;
      e->state = TRACEROUTE_STATE_RUNNING;
    });
    return h;
  }
  // The timer step once the timer has run out: times out an outstanding probe, sends the next.
  void step(uint16_t h) {
    withLock([&] {
      traceRouteEntry *e = slot(h & 15);
      traceRouteProcessTimer(e->timer, e);
    });
  }
  void answer(uint16_t h, uint8_t type, uint8_t code, uint16_t mtu = 0) {
    withLock([&] {
      traceRouteEntry *e = slot(h & 15);
      std::vector<uint8_t> p = reply(*e, type, code, mtu);
      EXPECT_EQ(traceRouteRxDatagram(e, p.data(), p.size(), kRouter), 0) << "reply not matched";
    });
  }
  // Frees a session the test made and stops tracking it.
  void release(uint16_t h) {
    ASSERT_EQ(traceRouteFree(h), 0);
    std::erase(handles_, h);
  }
  uint32_t state(uint16_t h) {
    uint32_t s = 0;
    withLock([&] { s = slot(h & 15)->state; });
    return s;
  }

  std::vector<uint16_t> handles_;
};

// The fields of a record that its probe's report also carries, side by side.
void expectSameProbe(const traceRouteProbeRecord &r, const Report &p) {
  SCOPED_TRACE("record " + std::to_string(r.seq));
  EXPECT_EQ(r.hopIndex, p.hop);
  EXPECT_EQ(r.ttl, p.ttl);
  EXPECT_EQ(r.probe, p.probe);
  EXPECT_EQ(r.code, p.code);
  EXPECT_EQ(r.rttUs, p.rtt);
  if (r.flags & TR_PROBE_F_REPLY) {
    EXPECT_EQ(r.responder, p.addr);
  }
}

TEST_F(ExtTest, RecordsOpenWhenSentAndCloseWhenTheProbeEnds) {
  uint16_t h = running(2);
  step(h);
  Read r = history(h, 1);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.records.size(), 1u);
  const traceRouteProbeRecord &open = r.records[0];
  EXPECT_EQ(open.seq, 1u);
  EXPECT_EQ(open.hopIndex, 0);
  EXPECT_EQ(open.ttl, 1);
  EXPECT_EQ(open.probe, 1);
  EXPECT_EQ(open.flags, 0);
  EXPECT_EQ(open.code, 0) << "no response code while open";
  EXPECT_EQ(open.sendErrno, EACCES) << "the broadcast send was refused";
  EXPECT_EQ(r.lastOpen, 1u);
  EXPECT_EQ(r.nextSeq, 1u) << "an open record is read again";
  EXPECT_EQ(r.lost, 0u);

  answer(h, 11, 0);  // time exceeded: hop 0 answered
  step(h);           // probe 2 of hop 0
  step(h);           // it times out; hop 1 begins
  answer(h, 3, 4, 1400);  // fragmentation needed, next-hop MTU 1400
  step(h);                // probe 2 of hop 1
  answer(h, 3, 13);       // administratively prohibited
  EXPECT_GT(state(h), TRACEROUTE_STATE_RUNNING) << "hop 1 ended the trace";

  r = history(h, 1);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.records.size(), 4u);
  EXPECT_EQ(r.lastOpen, 0u);
  EXPECT_EQ(r.nextSeq, 5u);
  struct Want {
    uint16_t hop, ttl, probe;
    uint8_t flags, type, code;
    uint16_t mtu;
    uint32_t responder;
  };
  constexpr uint8_t kReplied = TR_PROBE_F_DONE | TR_PROBE_F_REPLY;
  const Want want[] = {
      {0, 1, 1, kReplied, 11, 0, 0, kRouter},
      {0, 1, 2, TR_PROBE_F_DONE, 0, 0, 0, 0},  // timed out
      {1, 2, 1, kReplied, 3, 4, 1400, kRouter},
      {1, 2, 2, kReplied, 3, 13, 0, kRouter},
  };
  ASSERT_EQ(reports.size(), 4u);
  for (size_t i = 0; i < 4; i++) {
    const traceRouteProbeRecord &rec = r.records[i];
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(rec.seq, i + 1);
    EXPECT_EQ(rec.hopIndex, want[i].hop);
    EXPECT_EQ(rec.ttl, want[i].ttl);
    EXPECT_EQ(rec.probe, want[i].probe);
    EXPECT_EQ(rec.flags, want[i].flags);
    EXPECT_EQ(rec.icmpType, want[i].type);
    EXPECT_EQ(rec.icmpCode, want[i].code);
    EXPECT_EQ(rec.mtu, want[i].mtu);
    EXPECT_EQ(rec.responder, want[i].responder);
    EXPECT_EQ(rec.sendErrno, EACCES);
    EXPECT_EQ(rec.reserved, 0u);
    expectSameProbe(rec, reports[i]);
  }
  EXPECT_EQ(r.records[1].code, '*');
  EXPECT_EQ(r.records[1].rttUs, 0u);
  EXPECT_EQ(r.records[2].code, 'F');
}

TEST_F(ExtTest, AReaderThatFellBehindIsToldHowManyItLost) {
  uint16_t h = running(10);
  for (int i = 0; i < 300; i++) {
    step(h);
    answer(h, 11, 0);
  }
  struct Case {
    uint32_t fromSeq, room;
    uint32_t first, count, nextSeq, lost;
  };
  const Case cases[] = {
      {1, 256, 45, 256, 301, 44},  // the ring keeps the latest 256 of 300
      {0, 256, 45, 256, 301, 44},  // 0 reads as 1
      {40, 3, 45, 3, 48, 5},
      {45, 256, 45, 256, 301, 0},
      {100, 10, 100, 10, 110, 0},
      {300, 256, 300, 1, 301, 0},
      {301, 256, 0, 0, 301, 0},    // nothing new yet
      {1000, 256, 0, 0, 1000, 0},  // beyond the newest: the position is kept
      {1, 0, 0, 0, 45, 44},        // no room: where the oldest kept record is
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.fromSeq) + " room " + std::to_string(c.room));
    Read r = history(h, c.fromSeq, c.room);
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.records.size(), c.count);
    for (uint32_t i = 0; i < c.count; i++) EXPECT_EQ(r.records[i].seq, c.first + i);
    EXPECT_EQ(r.nextSeq, c.nextSeq);
    EXPECT_EQ(r.lost, c.lost);
    EXPECT_EQ(r.lastOpen, 0u);
  }
  ASSERT_EQ(reports.size(), 300u);
  Read all = history(h, 1);
  for (const traceRouteProbeRecord &rec : all.records) expectSameProbe(rec, reports[rec.seq - 1]);

  step(h);  // probe 301 is out
  Read r = history(h, 300, 5);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[1].seq, 301u);
  EXPECT_EQ(r.lastOpen, 1u);
  EXPECT_EQ(r.nextSeq, 301u);
}

TEST_F(ExtTest, SequenceContinuesAcrossARestartAndStartsAgainAtAllocation) {
  uint16_t h = alloc("ext", "restart", 1);  // synchronous: the start returns when it is done
  handles_.push_back(h);
  ASSERT_EQ(traceRouteDestAddrSet(h, kBroadcast), 0);
  ASSERT_EQ(traceRouteProbeIntervalSet(h, 1), 0);
  ASSERT_EQ(traceRouteMaxFailSet(h, 1), 0);  // the first timeout ends each run
  ASSERT_EQ(traceRouteStart(h), 0);
  ASSERT_EQ(traceRouteStart(h), 0);
  Read r = history(h, 1);
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].seq, 1u);
  EXPECT_EQ(r.records[1].seq, 2u) << "the restart continues the sequence";
  EXPECT_EQ(r.records[1].code, '*');
  EXPECT_EQ(r.nextSeq, 3u);

  release(h);
  uint16_t again = alloc("ext", "restart");
  handles_.push_back(again);
  ASSERT_EQ(again & 15, h & 15) << "the same slot";
  r = history(again, 1);
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.records.empty()) << "a new allocation has no history";
  EXPECT_EQ(r.nextSeq, 1u);
  EXPECT_EQ(r.lost, 0u);
  uint16_t asyncRun = running();
  step(asyncRun);
  EXPECT_EQ(history(asyncRun, 0).records.at(0).seq, 1u);
}

TEST_F(ExtTest, CompletionReportsTheEngineStateAndTheLastStartError) {
  uint16_t h = alloc("ext", "c");
  handles_.push_back(h);
  uint32_t st = 0;
  int32_t err = -1;
  ASSERT_EQ(traceRouteCompletionGet(h, &st, &err), 0);
  EXPECT_EQ(st, TRACEROUTE_STATE_ALLOCATED);
  EXPECT_EQ(err, 0);

  ASSERT_EQ(traceRouteDestAddrSet(h, kBroadcast), 0);
  ASSERT_EQ(traceRouteSourceAddrSet(h, kNotLocal), 0);
  EXPECT_EQ(traceRouteStart(h), 1);
  EXPECT_EQ(logs(), Logs{C(4, "Failed to bind traceroute socket to IPv4 address 198.18.77.1.")});
  ASSERT_EQ(traceRouteCompletionGet(h, &st, &err), 0);
  EXPECT_EQ(st, TRACEROUTE_STATE_ALLOCATED) << "a failed start leaves the state";
  EXPECT_EQ(err, EADDRNOTAVAIL);

  ASSERT_EQ(traceRouteSourceAddrSet(h, 0), 0);
  ASSERT_EQ(traceRouteProbeIntervalSet(h, 60), 0);
  ASSERT_EQ(traceRouteStart(h), 0) << "asynchronous: it runs on";
  ASSERT_EQ(traceRouteCompletionGet(h, &st, &err), 0);
  EXPECT_EQ(st, TRACEROUTE_STATE_RUNNING);
  EXPECT_EQ(err, EADDRNOTAVAIL) << "the last failed start is still reported";
  ASSERT_EQ(traceRouteSessionEnd(h), 0);
  ASSERT_EQ(traceRouteCompletionGet(h, &st, &err), 0);
  EXPECT_EQ(st, TRACEROUTE_DONE_ENDED);

  uint16_t m = running(3, 1);
  step(m);
  step(m);  // the timeout reaches the failure limit
  ASSERT_EQ(traceRouteCompletionGet(m, &st, &err), 0);
  EXPECT_EQ(st, TRACEROUTE_DONE_MAX_FAIL);
  EXPECT_EQ(err, 0);

  release(h);
  uint16_t again = alloc("ext", "c");
  handles_.push_back(again);
  ASSERT_EQ(traceRouteCompletionGet(again, &st, &err), 0);
  EXPECT_EQ(err, 0) << "reset at allocation";
}

TEST_F(ExtTest, InvalidHandleLogsAndWritesNothing) {
  uint16_t h = alloc("ext", "gone");
  ASSERT_EQ(traceRouteFree(h), 0);
  logs();
  traceRouteProbeRecord rec{};
  rec.seq = 77;
  uint32_t count = 9, lastOpen = 9, nextSeq = 9, lost = 9, st = 9;
  int32_t err = 9;
  EXPECT_EQ(traceRouteProbeHistoryGet(h, 1, &rec, 1, &count, &lastOpen, &nextSeq, &lost), 1);
  EXPECT_EQ(traceRouteCompletionGet(h, &st, &err), 1);
  EXPECT_EQ(traceRouteCompletionGet(5, &st, &err), 1) << "a never-allocated slot";
  EXPECT_EQ(logs(), (Logs{C(4, "Invalid handle."), C(4, "Invalid handle."), C(4, "Invalid handle.")}));
  EXPECT_EQ(rec.seq, 77u);
  for (uint32_t v : {count, lastOpen, nextSeq, lost, st}) EXPECT_EQ(v, 9u);
  EXPECT_EQ(err, 9);
}

TEST_F(ExtTest, VrfIdAndName) {
  int32_t savedId = vrfId;
  vrfId = 7;
  strcpy(vrfName, "blue");
  char room[65];
  memset(room, 'x', sizeof room);
  bufDesc name{sizeof room, room};
  uint32_t id = 0;
  EXPECT_EQ(traceRouteVrfGet(&id, &name), 0);
  EXPECT_EQ(id, 7u);
  EXPECT_STREQ(room, "blue");
  bufDesc small{4, room};
  id = 0;
  EXPECT_EQ(traceRouteVrfGet(&id, &small), 1) << "no room for the name and its NUL";
  EXPECT_EQ(id, 0u);
  vrfName[0] = '\0';
  vrfId = savedId;
}

}  // namespace
