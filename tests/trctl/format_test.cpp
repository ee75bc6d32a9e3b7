// What trctl prints of the hop views: hop lines, the hop window it reads, JSON and tables.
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
  // Value-initialisation leaves the RTT fields at zero for a hop without replies, and gives the
  // zero that the JSON test expects in "reserved".
  trctlHop h{};
  h.hopIndex = static_cast<uint16_t>(ttl - 1);
  h.ttl = ttl;
  h.addr = addr;
  h.probeRecvd = recvd;
  h.probeSent = sent;
  h.code = static_cast<unsigned char>(code);
  h.status = status;
  // RTTs are in microseconds and print as milliseconds with three decimals: 81 becomes 0.081,
  // which needs the padding zero, and 1234567 becomes 1234.567.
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
  // The TTL is right-aligned in two columns, which 255 overruns. The row for TTL 4 has status 3
  // but code ' ' and prints no marker, so the marker comes from the code and not from the status.
  const Case cases[] = {
      {hop(1, kR1, 3, 3, ' '), " 1  198.18.1.1  0.081/0.094/1234.567 ms  3/3\n"},
      {hop(2, 0, 0, 3, '*'), " 2  *  0/3\n"},
      {hop(3, kR2, 1, 3, '*'), " 3  198.18.2.1  0.081/0.094/1234.567 ms  1/3\n"},
      {hop(4, kDst, 3, 3, ' ', 3), " 4  198.18.4.2  0.081/0.094/1234.567 ms  3/3\n"},
      {hop(5, kDst, 2, 2, 'H', 6), " 5  198.18.4.2  0.081/0.094/1234.567 ms  2/2 !H\n"},
      {hop(255, kDst, 1, 1, 'P', 3), "255  198.18.4.2  0.081/0.094/1234.567 ms  1/1 !P\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(line(c.h), c.want);
  // The exact marker of the probe history, where it has the hop, wins over the code letter.
  std::string s;
  trctlHopLine(&cases[4].h, &s, "!F-1000");
  EXPECT_EQ(s, " 5  198.18.4.2  0.081/0.094/1234.567 ms  2/2 !F-1000\n");
  s.clear();
  // An empty marker differs from an omitted one: the same hop with code 'H' printed !H above, and
  // here prints none.
  trctlHopLine(&cases[4].h, &s, "");
  EXPECT_EQ(s, " 5  198.18.4.2  0.081/0.094/1234.567 ms  2/2\n");
}

TEST(TrctlFormat, MarkersAndFailuresFollowTheResponseCodes) {
  struct Case {
    char code;
    const char *marker;
    bool failure;
  };
  // Marker and failure are separate answers. 'P' has a marker but is no failure, '*' is a failure
  // without a marker, and 'A' and 'C' share !X. A letter outside the table, such as 'X', gives
  // neither.
  const Case cases[] = {
      {'N', "!N", true}, {'H', "!H", true}, {'P', "!P", false}, {'F', "!F", true},
      {'S', "!S", true}, {'A', "!X", true}, {'C', "!X", true},  {' ', "", false},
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
  // Hops 0 to b - 1 are finished, but only the newest can still be read: 28 while running, 29 once
  // completed. With b = 40 that is 12 to 39 (first = 40 - 28) against 11 to 39 (first = 40 - 29).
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
    // No row expects 999, so an output the function failed to write shows up in the comparison.
    uint16_t first = 999, last = 999;
    ASSERT_EQ(trctlFinishedHops(&p, &first, &last), c.any) << c.operStatus << "/" << c.b;
    if (!c.any) continue;
    EXPECT_EQ(first, c.first) << c.operStatus << "/" << c.b;
    EXPECT_EQ(last, c.last) << c.operStatus << "/" << c.b;
  }
}

TEST(TrctlFormat, JsonHoldsEveryHopFieldAndEscapesText) {
  trctlHop h = hop(2, kR2, 3, 3, 'H', 6);
  trctlJson j = {{"odd", "a\"b\\c\n\x01"},
                 {"hops", {trctlHopJson(&h), trctlHopJson(&h)}},
                 {"none", trctlJson::array()},
                 {"running", false}};
  // The text is compared byte for byte, so key order counts: keys come out sorted, whatever their
  // order in the initialiser above.
  const std::string hopJson =
      "{\"addr\":\"198.18.2.1\",\"avgRtt\":94,\"code\":\"H\",\"hopIndex\":1,\"marker\":\"!H\","
      "\"maxRtt\":1234567,\"minRtt\":81,\"probeRecvd\":3,\"probeSent\":3,\"reserved\":0,"
      "\"status\":6,\"ttl\":2}";
  EXPECT_EQ(trctlJsonText(j),
            "{\"hops\":[" + hopJson + "," + hopJson +
                "],\"none\":[],\"odd\":\"a\\\"b\\\\c\\n\\u0001\",\"running\":false}");
  // A code of zero must become an empty string, not a string holding a NUL character.
  trctlHop unread = hop(3, 0, 0, 0, '\0');
  EXPECT_EQ(trctlHopJson(&unread)["code"], "");
}

TEST(TrctlFormat, TableColumnsAlignOnTheWidestCell) {
  std::string out;
  // Each column is as wide as its widest cell plus two spaces, so HANDLE starts at offset 5 + 2 +
  // 13 + 2 = 22. The last column is not padded, which keeps trailing spaces out of the lines.
  trctlTable({{"OWNER", "NAME", "HANDLE"}, {"trctl", "trace-1234567", "16"}, {"a", "b", "65535"}},
             &out);
  EXPECT_EQ(out,
            "OWNER  NAME           HANDLE\n"
            "trctl  trace-1234567  16\n"
            "a      b              65535\n");
}

}  // namespace
