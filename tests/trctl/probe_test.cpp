// The per-probe view of a trace: Debian traceroute's markers, the hop lines printed probe by
// probe, and the end reason worked out from the engine's state and the history.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "trctl_probe.h"

namespace {

constexpr uint32_t kR1 = 0xC6120102;   // 198.18.1.2
constexpr uint32_t kR2 = 0xC6120202;   // 198.18.2.2
constexpr uint32_t kR5 = 0xC6120502;   // 198.18.5.2
constexpr uint32_t kDst = 0xC6120402;  // 198.18.4.2

// A reply: type 11 for time exceeded, else destination unreachable with that code.
trctlProbe reply(uint16_t ttl, uint16_t probe, uint32_t from, uint32_t us, int icmp = -1,
                 uint16_t mtu = 0) {
  // Indexed directly by the unreachable code, so icmp must be negative or 0 to 15. Code 2 gives
  // 'P' and 13 gives 'A', while a code with a blank, such as 3, carries the same letter as a
  // time-exceeded reply.
  static const char kLetters[16] = {'N', 'H', 'P', ' ', 'F', 'S', ' ', ' ',
                                    ' ', 'A', 'C', ' ', ' ', 'A', ' ', ' '};
  // The empty braces give the fields not assigned below a defined value, so a case sets only what
  // it is about.
  trctlProbe p{};
  p.ttl = ttl;
  p.probe = probe;
  p.done = p.reply = true;
  // A negative icmp, the default, selects time exceeded with code 0. Code 0 of destination
  // unreachable must therefore be passed explicitly.
  p.icmpType = icmp < 0 ? TRCTL_ICMP_TIME_EXCEEDED : TRCTL_ICMP_DEST_UNREACH;
  p.icmpCode = icmp < 0 ? 0 : static_cast<uint8_t>(icmp);
  p.code = icmp < 0 ? ' ' : kLetters[icmp];
  p.mtu = mtu;
  p.responder = from;
  p.rttUs = us;
  return p;
}

// A probe whose wait ran out: it has ended (done) but carries no reply or responder. Tests that
// need a probe still open, or one that was not sent, start from this and clear done.
trctlProbe timeout(uint16_t ttl, uint16_t probe) {
  trctlProbe p{};
  p.ttl = ttl;
  p.probe = probe;
  p.done = true;
  p.code = '*';
  return p;
}

TEST(TrctlProbe, MarkersAreDebianTraceroutesForEveryCode) {
  // Indexed by code. The loop passes an MTU of 1000 for each code, so the table also shows that
  // only code 4 prints it. Code 3, port unreachable, has no marker.
  const char *const want[16] = {"!N", "!H", "!P", "",   "!F-1000", "!S", "!N", "!H",
                                "!N", "!X", "!X", "!N", "!H",      "!X", "!V", "!C"};
  for (int code = 0; code < 16; code++)
    EXPECT_EQ(trctlIcmpMarker(TRCTL_ICMP_DEST_UNREACH, static_cast<uint8_t>(code), 1000),
              want[code])
        << code;
  // Codes past the table print as a number: 16 is the first of them and 255 the largest that fits
  // the uint8_t argument.
  EXPECT_EQ(trctlIcmpMarker(TRCTL_ICMP_DEST_UNREACH, 16, 0), "!<16>");
  EXPECT_EQ(trctlIcmpMarker(TRCTL_ICMP_DEST_UNREACH, 255, 0), "!<255>");
  // An MTU of 0 is still printed rather than left out.
  EXPECT_EQ(trctlIcmpMarker(TRCTL_ICMP_DEST_UNREACH, TRCTL_UNREACH_NEEDFRAG, 0), "!F-0");
  EXPECT_EQ(trctlIcmpMarker(TRCTL_ICMP_TIME_EXCEEDED, 0, 0), "");
  EXPECT_EQ(trctlProbeMarker(timeout(3, 1)), "");
  // The service's letters are what it counts as failures; a plain reply and P are successes.
  EXPECT_TRUE(trctlProbeFailed(timeout(3, 1)));
  EXPECT_TRUE(trctlProbeFailed(reply(3, 1, kR2, 10, 13)));
  EXPECT_FALSE(trctlProbeFailed(reply(3, 1, kR2, 10, 2)));
  EXPECT_FALSE(trctlProbeFailed(reply(3, 1, kR2, 10)));
}

// One trctlLine is carried through all probes because what is printed for a probe depends on the
// ones before it: a new TTL starts a line, and a repeated responder is not named again. With end
// false, a hop with fewer than perHop probes stays without its newline.
std::string lines(const std::vector<trctlProbe> &probes, uint16_t perHop, bool end) {
  trctlLine line;
  std::string out;
  for (const trctlProbe &p : probes) trctlLineProbe(&line, p, perHop, &out);
  if (end) trctlLineEnd(&line, &out);
  return out;
}

TEST(TrctlProbe, LinesPrintEachProbeAsTracerouteDoes) {
  struct Case {
    const char *what;
    std::vector<trctlProbe> probes;
    uint16_t perHop;
    bool end;
    const char *want;
  };
  // Round-trip times are given in microseconds and printed in milliseconds with three decimals, so
  // 81 reads 0.081 and 1234567 reads 1234.567. The TTL is padded to two columns, which 255
  // overflows. A star does not make the next reply name the same responder again.
  const Case cases[] = {
      {"three replies",
       {reply(1, 1, kR1, 81), reply(1, 2, kR1, 52), reply(1, 3, kR1, 1234567)},
       3,
       false,
       " 1  198.18.1.2  0.081 ms  0.052 ms  1234.567 ms\n"},
      {"a silent hop shows each star", {timeout(2, 1), timeout(2, 2)}, 3, false, " 2  * *"},
      {"load balancing names each new responder",
       {reply(3, 1, kR2, 81), reply(3, 2, kR5, 60), reply(3, 3, kR5, 70)},
       3,
       false,
       " 3  198.18.2.2  0.081 ms 198.18.5.2  0.060 ms  0.070 ms\n"},
      {"a star between replies of one responder",
       {reply(4, 1, kDst, 90, 10), timeout(4, 2), reply(4, 3, kDst, 71, 10)},
       3,
       false,
       " 4  198.18.4.2  0.090 ms !X *  0.071 ms !X\n"},
      {"fragmentation needed with its MTU",
       {reply(3, 1, kR2, 15, 4, 1000)},
       1,
       false,
       " 3  198.18.2.2  0.015 ms !F-1000\n"},
      {"a hop cut short ends its line at the next TTL and at the end",
       {reply(5, 1, kR1, 1), timeout(6, 1)},
       3,
       true,
       " 5  198.18.1.2  0.001 ms\n 6  *\n"},
      {"TTL 255", {reply(255, 1, kDst, 2000)}, 1, false, "255  198.18.4.2  2.000 ms\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(lines(c.probes, c.perHop, c.end), c.want) << c.what;
}

TEST(TrctlProbe, EndReasonFromTheStateAndTheHistory) {
  // Two ordinary router hops before each tail, so the probes from TTL 3 on decide the reason.
  const std::vector<trctlProbe> path = {reply(1, 1, kR1, 10), reply(2, 1, kR2, 10)};
  // Works on a copy, so no case changes the path that the others start from.
  auto with = [&](std::vector<trctlProbe> tail) {
    std::vector<trctlProbe> all = path;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // A probe that never left: not done, no letter, and the errno of the send. The expected text
  // ends with the system's message for EHOSTUNREACH.
  trctlProbe unsent = timeout(1, 1);
  unsent.done = false;
  unsent.code = 0;
  unsent.sendErrno = EHOSTUNREACH;
  struct Case {
    const char *what;
    uint32_t state;
    std::vector<trctlProbe> probes;
    bool interrupted;
    trctlEndReason reason;
    const char *text;
  };
  // The state alone does not settle the reason: TRCTL_STATE_DONE gives reached, stopped or ended,
  // depending on who answered last and with what. In the failure case the good reply at probe 3/2
  // breaks the run, so only the host unreachable at 3/3 and the timeout at 4/1 count, which makes
  // 2. For fragmentation, the later plain reply from kR5 must not replace kR2 as the router named.
  const Case cases[] = {
      {"the destination answered", TRCTL_STATE_DONE, with({reply(3, 1, kDst, 10, 3)}), false,
       TRCTL_END_REACHED, "destination reached"},
      {"the destination answered protocol unreachable", TRCTL_STATE_DONE,
       with({reply(3, 1, kDst, 10, 2)}), false, TRCTL_END_REACHED, "destination reached (!P)"},
      {"a router answered port unreachable", TRCTL_STATE_DONE, with({reply(3, 1, kR2, 10, 3)}),
       false, TRCTL_END_STOPPED, "stopped at router 198.18.2.2 (port unreachable)"},
      {"a router answered protocol unreachable", TRCTL_STATE_DONE, with({reply(3, 1, kR2, 10, 2)}),
       false, TRCTL_END_STOPPED, "stopped at router 198.18.2.2 (!P)"},
      {"a router filters: admin prohibited", TRCTL_STATE_UNREACHABLE,
       with({reply(3, 1, kR2, 10, 13), reply(3, 2, kR2, 10, 13)}), false, TRCTL_END_STOPPED,
       "stopped at router 198.18.2.2 (!X)"},
      {"the destination refuses: host prohibited", TRCTL_STATE_UNREACHABLE,
       with({reply(3, 1, kDst, 10, 10)}), false, TRCTL_END_REFUSED,
       "destination 198.18.4.2 answered !X"},
      {"an earlier port unreachable does not hide the hop's last error", TRCTL_STATE_UNREACHABLE,
       with({reply(3, 1, kDst, 10, 3), reply(3, 2, kR2, 10, 0)}), false, TRCTL_END_STOPPED,
       "stopped at router 198.18.2.2 (!N)"},
      {"fragmentation needed names the router that sent it and the MTU", TRCTL_STATE_FRAG,
       with({reply(3, 1, kR2, 10, 4, 1000), reply(3, 2, kR5, 10)}), false, TRCTL_END_FRAG_NEEDED,
       "fragmentation needed at 198.18.2.2: MTU 1000 on its next link (F=1000)"},
      {"the destination at the maximum TTL is reached", TRCTL_STATE_MAX_TTL,
       with({reply(3, 1, kDst, 10, 3)}), false, TRCTL_END_REACHED, "destination reached"},
      {"maximum TTL", TRCTL_STATE_MAX_TTL, with({reply(3, 1, kR5, 10)}), false, TRCTL_END_MAX_TTL,
       "maximum TTL 30 reached"},
      {"too many failures counts the trailing ones", TRCTL_STATE_MAX_FAIL,
       with({timeout(3, 1), reply(3, 2, kR5, 10), reply(3, 3, kR5, 10, 1), timeout(4, 1)}), false,
       TRCTL_END_MAX_FAIL, "too many consecutive failures (2, the limit is 5)"},
      {"a send that failed",
       TRCTL_STATE_RUNNING,
       {unsent},
       false,
       TRCTL_END_SEND,
       "send failed: No route to host"},
      {"a send that failed outweighs the interruption",
       TRCTL_STATE_RUNNING,
       {unsent},
       true,
       TRCTL_END_SEND,
       "send failed: No route to host"},
      {"interrupted", TRCTL_STATE_RUNNING, with({timeout(3, 1)}), true, TRCTL_END_INTERRUPTED,
       "interrupted"},
      {"ended by a client", TRCTL_STATE_DONE, with({reply(3, 1, kR5, 10)}), false, TRCTL_END_ENDED,
       "ended"},
      {"socket error", TRCTL_STATE_SOCKET, path, false, TRCTL_END_SOCKET,
       "the service's ICMP socket failed"},
      {"nothing in the history", TRCTL_STATE_DONE, {}, false, TRCTL_END_ENDED, "ended"},
  };
  for (const Case &c : cases) {
    // kDst is what tells a destination's answer from a router's: the same code 3 means reached
    // from kDst and stopped from kR2.
    trctlEnd end = trctlEndOf(c.state, c.probes, kDst, c.interrupted);
    EXPECT_EQ(end.reason, c.reason) << c.what;
    // 30 is the maximum TTL and 5 the failure limit; they appear only in the texts that quote
    // them.
    EXPECT_EQ(trctlEndText(end, 30, 5), c.text) << c.what;
  }
}

TEST(TrctlProbe, LastProbeOfAHop) {
  std::vector<trctlProbe> probes = {reply(1, 1, kR1, 10), reply(2, 1, kR2, 10, 13),
                                    reply(2, 2, kR2, 10, 10)};
  // hopIndex counts from 0 while the TTL counts from 1, so TTL 2 is hop 1 in the lookups below.
  for (size_t i = 0; i < probes.size(); i++) probes[i].hopIndex = probes[i].ttl - 1;
  // Placed last in the history and on the same hop, so a lookup that went by position alone would
  // return it instead of probe 2.
  trctlProbe open = timeout(2, 3);
  open.hopIndex = 1;
  open.done = false;
  probes.push_back(open);
  // ASSERT, not EXPECT: the next line dereferences the pointer.
  ASSERT_NE(trctlLastOfHop(probes, 1), nullptr);
  EXPECT_EQ(trctlLastOfHop(probes, 1)->icmpCode, 10);  // the open probe has not ended
  EXPECT_EQ(trctlLastOfHop(probes, 0)->responder, kR1);
  // No probe has hop index 2, and the answer is a null pointer that callers must check.
  EXPECT_EQ(trctlLastOfHop(probes, 2), nullptr);
}

TEST(TrctlProbe, StatesReadAsAnOperatorSaysThem) {
  EXPECT_EQ(trctlStateText(TRCTL_STATE_ALLOCATED), "allocated");
  EXPECT_EQ(trctlStateText(TRCTL_STATE_MAX_TTL), "completed: maximum TTL");
  // A state without a text of its own is shown by its number.
  EXPECT_EQ(trctlStateText(99), "state 99");
}

}  // namespace
