// What trctl prints: hop lines, the hop window it reads, the end reason, JSON and tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trctl_format.h"

namespace {

constexpr uint32_t kR1 = 0xC6120101;   // 198.18.1.1
constexpr uint32_t kR2 = 0xC6120201;   // 198.18.2.1
constexpr uint32_t kDst = 0xC6120402;  // 198.18.4.2

trctlHop hop(uint16_t ttl, uint32_t addr, uint16_t recvd, uint16_t sent, char code,
             uint16_t status = 0) {
  trctlHop h{};
  h.hopIndex = static_cast<uint16_t>(ttl - 1);
  h.ttl = ttl;
  h.addr = addr;
  h.probeRecvd = recvd;
  h.probeSent = sent;
  h.code = static_cast<unsigned char>(code);
  h.status = status;
  if (recvd) {
    h.minRtt = 81;
    h.avgRtt = 94;
    h.maxRtt = 1234567;
  }
  return h;
}

std::string line(const trctlHop &h) {
  std::string s;
  trctlHopLine(&h, &s);
  return s;
}

TEST(TrctlFormat, HopLinesInTracerouteStyle) {
  struct Case {
    trctlHop h;
    const char *want;
  };
  const Case cases[] = {
      {hop(1, kR1, 3, 3, ' '), " 1  198.18.1.1  0.081/0.094/1234.567 ms  3/3\n"},
      {hop(2, 0, 0, 3, '*'), " 2  *  0/3\n"},
      {hop(3, kR2, 1, 3, '*'), " 3  198.18.2.1  0.081/0.094/1234.567 ms  1/3\n"},
      {hop(4, kDst, 3, 3, ' ', 3), " 4  198.18.4.2  0.081/0.094/1234.567 ms  3/3\n"},
      {hop(5, kDst, 2, 2, 'H', 6), " 5  198.18.4.2  0.081/0.094/1234.567 ms  2/2 !H\n"},
      {hop(255, kDst, 1, 1, 'P', 3), "255  198.18.4.2  0.081/0.094/1234.567 ms  1/1 !P\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(line(c.h), c.want);
}

TEST(TrctlFormat, MarkersAndFailuresFollowTheResponseCodes) {
  struct Case {
    char code;
    const char *marker;
    bool failure;
  };
  const Case cases[] = {
      {'N', "!N", true}, {'H', "!H", true}, {'P', "!P", false}, {'F', "!F", true},
      {'S', "!S", true}, {'A', "!A", true}, {'C', "!C", true},  {' ', "", false},
      {'*', "", true},   {'\0', "", false}, {'X', "", false},
  };
  for (const Case &c : cases) {
    uint16_t code = static_cast<unsigned char>(c.code);
    EXPECT_STREQ(trctlMarker(code), c.marker) << c.code;
    EXPECT_EQ(trctlIsFailure(code), c.failure) << c.code;
  }
}

TEST(TrctlFormat, FinishedHopsFollowTheServiceRing) {
  struct Case {
    uint32_t operStatus;
    uint16_t b;
    bool any;
    uint16_t first, last;
  };
  const Case cases[] = {
      {1, 0, false, 0, 0},  // running, first hop in progress
      {0, 0, false, 0, 0},  // never started
      {1, 3, true, 0, 2},    {0, 3, true, 0, 2},
      {1, 29, true, 1, 28},  {0, 29, true, 0, 28},  // a completed session keeps its hop b - 29
      {1, 40, true, 12, 39}, {0, 40, true, 11, 39},
  };
  for (const Case &c : cases) {
    trctlProgress p{};
    p.operStatus = c.operStatus;
    p.currHopCount = c.b;
    uint16_t first = 999, last = 999;
    ASSERT_EQ(trctlFinishedHops(&p, &first, &last), c.any) << c.operStatus << "/" << c.b;
    if (!c.any) continue;
    EXPECT_EQ(first, c.first) << c.operStatus << "/" << c.b;
    EXPECT_EQ(last, c.last) << c.operStatus << "/" << c.b;
  }
}

TEST(TrctlFormat, EndReasonFromWhatTheServiceReports) {
  struct Case {
    const char *what;
    std::vector<trctlHop> hops;
    uint16_t currTtl;
    uint16_t maxFail;
    bool interrupted;
    trctlEndReason want;
    const char *text;
  };
  const trctlHop r1 = hop(1, kR1, 3, 3, ' ');
  const Case cases[] = {
      {"port unreachable",
       {r1, hop(2, kDst, 3, 3, ' ', 3)},
       2,
       5,
       false,
       TRCTL_END_REACHED,
       "destination reached"},
      {"protocol unreachable",
       {r1, hop(2, kDst, 3, 3, 'P', 3)},
       2,
       5,
       false,
       TRCTL_END_REACHED,
       "destination reached"},
      {"reached at the maximum TTL",
       {r1, hop(30, kDst, 3, 3, ' ', 3)},
       30,
       5,
       false,
       TRCTL_END_REACHED,
       "destination reached"},
      {"host unreachable",
       {r1, hop(2, kR2, 3, 3, 'H', 6)},
       2,
       5,
       false,
       TRCTL_END_UNREACHABLE,
       "unreachable (!H from 198.18.2.1)"},
      {"admin prohibited",
       {r1, hop(2, kR2, 3, 3, 'C', 6)},
       2,
       5,
       false,
       TRCTL_END_UNREACHABLE,
       "unreachable (!C from 198.18.2.1)"},
      {"fragmentation",
       {r1, hop(2, kR2, 3, 3, 'F', 7)},
       2,
       5,
       false,
       TRCTL_END_FRAG_NEEDED,
       "fragmentation needed (!F from 198.18.2.1)"},
      {"timeouts across hops",
       {r1, hop(2, 0, 0, 3, '*'), hop(3, 0, 0, 2, '*')},
       3,
       5,
       false,
       TRCTL_END_MAX_FAIL,
       "too many consecutive failures (5, the limit is 5)"},
      {"timeouts then errors",
       {r1, hop(2, kR2, 1, 3, '*'), hop(3, kR2, 3, 3, 'H', 6)},
       3,
       5,
       false,
       TRCTL_END_MAX_FAIL,
       "too many consecutive failures (5, the limit is 5)"},
      {"first failure, limit 0",
       {hop(1, 0, 0, 1, '*')},
       1,
       0,
       false,
       TRCTL_END_MAX_FAIL,
       "too many consecutive failures (1, the limit is 0)"},
      {"maximum TTL",
       {r1, hop(30, kR2, 3, 3, ' ')},
       30,
       5,
       false,
       TRCTL_END_MAX_TTL,
       "maximum TTL 30 reached"},
      {"silent last hop below the limit",
       {r1, hop(30, 0, 0, 3, '*')},
       30,
       5,
       false,
       TRCTL_END_MAX_TTL,
       "maximum TTL 30 reached"},
      {"ended mid-hop", {r1, hop(2, kR2, 1, 1, ' ')}, 2, 5, false, TRCTL_END_ENDED, "ended"},
      {"ended at the maximum TTL mid-hop",
       {r1, hop(30, kR2, 1, 1, ' ')},
       30,
       5,
       false,
       TRCTL_END_ENDED,
       "ended"},
      {"nothing read", {}, 1, 5, false, TRCTL_END_ENDED, "ended"},
      {"interrupted",
       {r1, hop(2, kDst, 3, 3, ' ', 3)},
       2,
       5,
       true,
       TRCTL_END_INTERRUPTED,
       "interrupted"},
  };
  for (const Case &c : cases) {
    trctlRequest req{};
    req.maxTtl = 30;
    req.maxFail = c.maxFail;
    req.probePerHop = 3;
    trctlProgress prog{};
    prog.currTtl = c.currTtl;
    prog.currHopCount = static_cast<uint16_t>(c.hops.size());
    trctlEnd end = trctlEndOf(&req, &prog, c.hops.data(), c.hops.size(), c.interrupted);
    EXPECT_EQ(end.reason, c.want) << c.what;
    std::string text;
    trctlEndText(&end, &req, &text);
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST(TrctlFormat, JsonHoldsEveryHopFieldAndEscapesText) {
  trctlHop h = hop(2, kR2, 3, 3, 'H', 6);
  trctlJson j;
  trctlJsonBeginObject(&j, nullptr);
  trctlJsonStr(&j, "odd", "a\"b\\c\n\x01");
  trctlJsonBeginArray(&j, "hops");
  trctlHopJson(&j, &h);
  trctlHopJson(&j, &h);
  trctlJsonEndArray(&j);
  trctlJsonBeginArray(&j, "none");
  trctlJsonEndArray(&j);
  trctlJsonBool(&j, "running", false);
  trctlJsonEndObject(&j);
  const std::string hopJson =
      "{\"hopIndex\":1,\"ttl\":2,\"addr\":\"198.18.2.1\",\"minRtt\":81,\"maxRtt\":1234567,"
      "\"avgRtt\":94,\"probeSent\":3,\"probeRecvd\":3,\"status\":6,\"reserved\":0,"
      "\"code\":\"H\",\"marker\":\"!H\"}";
  EXPECT_EQ(j.out, "{\"odd\":\"a\\\"b\\\\c\\u000a\\u0001\",\"hops\":[" + hopJson + "," + hopJson +
                       "],\"none\":[],\"running\":false}");
}

TEST(TrctlFormat, TableColumnsAlignOnTheWidestCell) {
  std::string out;
  trctlTable({{"OWNER", "NAME", "HANDLE"}, {"trctl", "trace-1234567", "16"}, {"a", "b", "65535"}},
             &out);
  EXPECT_EQ(out,
            "OWNER  NAME           HANDLE\n"
            "trctl  trace-1234567  16\n"
            "a      b              65535\n");
}

}  // namespace
