// Reply matching against one table of packets: each case's verdict, reply code and outcome, and
// the same packets as the fuzz corpus of the matcher (written with --write-corpus DIR).
#include <dirent.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reply_match_session.h"

namespace {

// ---- Pieces of the packets, in hex (spaces are ignored) ----
// IP header checksums are left 0 and the outer total length is that of a full quote: the matcher
// reads neither, the kernel has checked them before a raw socket sees the datagram.
// Outer IP header, 198.18.0.9 to the client 198.18.0.1, ICMP.
constexpr const char *kOuter = "45000050 00000000 40010000 c6120009 c6120001";
constexpr const char *kOuterOpt = "46000054 00000000 40010000 c6120009 c6120001 01010100";
constexpr const char *kOuterOpt40 =
    "4f000078 00000000 40010000 c6120009 c6120001 01010101 01010101 01010101 01010101 "
    "01010101 01010101 01010101 01010101 01010101 01010100";
constexpr const char *kTimeExceeded = "0b000000 00000000";
// The probe as it left: IP header (TTL 1, UDP) to 198.18.3.2, UDP 40000 -> 33434, length 32,
// checksum 0 (the probe socket sends none), then the signed payload.
constexpr const char *kQuotedIp = "45000034 00000000 01110000 c6120001 c6120302";
constexpr const char *kQuotedIpOpt = "46000038 00000000 01110000 c6120001 c6120302 01010100";
constexpr const char *kQuotedUdp = "9c40829a 00200000";
constexpr const char *kPorts = "9c40829a";
constexpr const char *kSignature = "52464332 3932352d 54524143 45524f55 54452000";  // ... "TE \0"
constexpr const char *kSeqHandle = "0002 0010";  // the outstanding probe 2 of session 0x0010

// ---- Expected verdicts ----
struct Verdict {
  bool match;
  uint16_t replyCode;  // as traceRouteReplyMatch gives it: ICMP code of type 3, 0xFFFE for 11
  char response;       // hop code once the probe has ended
  uint32_t status;     // hop status once the probe has ended, 0 when left unchanged
  bool success;        // counted as a success (else as a failure)
};
constexpr Verdict kDrop{false, 0, 0, 0, false};
constexpr Verdict kTransit{true, TRACEROUTE_CODE_TIME_EXCEEDED, ' ', 0, true};
constexpr Verdict unreach(uint16_t code, char response, uint32_t status, bool success) {
  return {true, code, response, status, success};
}

enum class Fixture { ProbeOutstanding, NoProbeOutstanding };

struct ReplyCase {
  const char *name;                 // also the file name in the corpus
  std::array<const char *, 8> hex;  // pieces, joined in order
  Verdict want;
  Fixture fixture = Fixture::ProbeOutstanding;  // only these cases are fuzz seeds
};

// Offsets: H outer header length, Q quoted header length, U = H + 8 + Q the quoted UDP header.
const ReplyCase kCases[] = {
    // Every row of the outcome table, each with the whole probe quoted.
    {"time_exceeded", {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     kTransit},
    {"unreach_0_net", {kOuter, "03000000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(0, 'N', 6, false)},
    {"unreach_1_host", {kOuter, "03010000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(1, 'H', 6, false)},
    {"unreach_2_protocol",
     {kOuter, "03020000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(2, 'P', 3, true)},
    {"unreach_3_port", {kOuter, "03030000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(3, ' ', 3, true)},
    {"unreach_4_frag_needed",
     {kOuter, "03040000 000005dc", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(4, 'F', 7, false)},
    {"unreach_5_source_route",
     {kOuter, "03050000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(5, 'S', 6, false)},
    {"unreach_6", {kOuter, "03060000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(6, ' ', 0, true)},
    {"unreach_7", {kOuter, "03070000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(7, ' ', 0, true)},
    {"unreach_8", {kOuter, "03080000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(8, ' ', 0, true)},
    {"unreach_9_net_prohibited",
     {kOuter, "03090000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(9, 'A', 6, false)},
    {"unreach_10_host_prohibited",
     {kOuter, "030a0000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(10, 'C', 6, false)},
    {"unreach_11", {kOuter, "030b0000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(11, ' ', 0, true)},
    {"unreach_12", {kOuter, "030c0000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(12, ' ', 0, true)},
    // Communication administratively prohibited (a filter's answer) ends the path as code 9.
    {"unreach_13_admin_prohibited",
     {kOuter, "030d0000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(13, 'A', 6, false)},
    {"unreach_14", {kOuter, "030e0000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(14, ' ', 0, true)},
    {"unreach_255", {kOuter, "03ff0000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     unreach(255, ' ', 0, true)},

    // Other ICMP types and codes are dropped, whatever they quote.
    {"time_exceeded_code_1",
     {kOuter, "0b010000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle}, kDrop},
    {"time_exceeded_code_255",
     {kOuter, "0bff0000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle}, kDrop},
    {"echo_reply", {kOuter, "00000000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     kDrop},
    {"source_quench", {kOuter, "04000000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     kDrop},
    {"redirect", {kOuter, "05010000 c6120001", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     kDrop},
    {"echo_request", {kOuter, "08000000 00000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     kDrop},
    {"parameter_problem",
     {kOuter, "0c000000 14000000", kQuotedIp, kQuotedUdp, kSignature, kSeqHandle}, kDrop},

    // Ports: the source port tells this session's socket from every other on the host.
    {"other_source_port",
     {kOuter, kTimeExceeded, kQuotedIp, "9c41829a 00200000", kSignature, kSeqHandle}, kDrop},
    {"other_source_port_udp_header_only",
     {kOuter, kTimeExceeded, kQuotedIp, "9c41829a 00200000"}, kDrop},
    {"other_source_port_ports_only", {kOuter, "03030000 00000000", kQuotedIp, "9c41829a"}, kDrop},
    {"other_destination_port",
     {kOuter, kTimeExceeded, kQuotedIp, "9c40829b 00200000", kSignature, kSeqHandle}, kDrop},
    {"other_destination_port_unreach_port",
     {kOuter, "03030000 00000000", kQuotedIp, "9c40829b 00200000", kSignature, kSeqHandle}, kDrop},

    // The signed payload names the session and its outstanding probe.
    {"signature_other_text",
     {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp,
      "72464332 3932352d 54524143 45524f55 54452000", kSeqHandle},
     kDrop},
    {"signature_without_nul",
     {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp,
      "52464332 3932352d 54524143 45524f55 54452058", kSeqHandle},
     kDrop},
    {"older_sequence", {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp, kSignature, "0001 0010"},
     kDrop},
    {"newer_sequence", {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp, kSignature, "0003 0010"},
     kDrop},
    {"other_handle_same_slot",
     {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp, kSignature, "0002 0020"}, kDrop},
    {"other_handle_other_slot",
     {kOuter, "03030000 00000000", kQuotedIp, kQuotedUdp, kSignature, "0002 0011"}, kDrop},
    // The quoted UDP length tells a signed probe (above 31) from one too short to carry it; the
    // twin with length 32 is older_sequence.
    {"udp_length_31_not_compared",
     {kOuter, kTimeExceeded, kQuotedIp, "9c40829a 001f0000", kSignature, "0001 0010"}, kTransit},

    // Quotes cut at each boundary (H = Q = 20 here): a reply needs more than H + 28 bytes and
    // both ports; the signature is compared only when all 24 signed bytes are quoted.
    {"empty", {}, kDrop},
    {"one_byte", {"45"}, kDrop},
    {"outer_header_only", {kOuter}, kDrop},
    {"icmp_header_only", {kOuter, kTimeExceeded}, kDrop},
    {"cut_in_quoted_ip", {kOuter, kTimeExceeded, "45000034 00000000 0111"}, kDrop},
    {"cut_at_h_plus_28", {kOuter, kTimeExceeded, kQuotedIp}, kDrop},
    {"cut_at_h_plus_29", {kOuter, kTimeExceeded, kQuotedIp, "9c"}, kDrop},
    {"cut_in_destination_port", {kOuter, kTimeExceeded, kQuotedIp, "9c40 82"}, kDrop},
    {"ports_only", {kOuter, kTimeExceeded, kQuotedIp, kPorts}, kTransit},
    {"host_unreachable_ports_only", {kOuter, "03010000 00000000", kQuotedIp, kPorts},
     unreach(1, 'H', 6, false)},
    {"cut_in_udp_length", {kOuter, kTimeExceeded, kQuotedIp, "9c40829a 00"}, kTransit},
    {"udp_header_only", {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp}, kTransit},
    {"frag_needed_udp_header_only", {kOuter, "03040000 000005dc", kQuotedIp, kQuotedUdp},
     unreach(4, 'F', 7, false)},
    // Without the signed part no probe can be told from another: an older one is taken.
    {"older_sequence_udp_header_only", {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp}, kTransit},
    {"cut_in_signature", {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp, "52464332 39"}, kTransit},
    // One byte short of the signed part, the older probe is taken; its twin is older_sequence.
    {"signed_part_cut_at_23",
     {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp, kSignature, "0001 00"}, kTransit},

    // IP options: the quote starts after the outer options, the UDP header after the inner ones.
    {"outer_options", {kOuterOpt, kTimeExceeded, kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     kTransit},
    {"outer_options_40_bytes",
     {kOuterOpt40, kTimeExceeded, kQuotedIp, kQuotedUdp, kSignature, kSeqHandle}, kTransit},
    {"outer_options_cut_at_h_plus_28", {kOuterOpt, kTimeExceeded, kQuotedIp}, kDrop},
    {"outer_options_ports_only", {kOuterOpt, kTimeExceeded, kQuotedIp, kPorts}, kTransit},
    {"outer_options_other_source_port",
     {kOuterOpt, kTimeExceeded, kQuotedIp, "9c41829a 00200000", kSignature, kSeqHandle}, kDrop},
    {"inner_options", {kOuter, kTimeExceeded, kQuotedIpOpt, kQuotedUdp, kSignature, kSeqHandle},
     kTransit},
    {"inner_options_cut_at_h_q_8", {kOuter, kTimeExceeded, kQuotedIpOpt}, kDrop},
    {"inner_options_cut_in_ports", {kOuter, kTimeExceeded, kQuotedIpOpt, "9c40 82"}, kDrop},
    {"inner_options_ports_only", {kOuter, kTimeExceeded, kQuotedIpOpt, kPorts}, kTransit},
    {"inner_options_older_sequence",
     {kOuter, kTimeExceeded, kQuotedIpOpt, kQuotedUdp, kSignature, "0001 0010"}, kDrop},
    {"both_options",
     {kOuterOpt, "03030000 00000000", kQuotedIpOpt, kQuotedUdp, kSignature, kSeqHandle},
     unreach(3, ' ', 3, true)},

    // Header lengths that do not fit what was received.
    {"outer_ihl_0",
     {"40000050 00000000 40010000 c6120009 c6120001", kTimeExceeded, kQuotedIp, kQuotedUdp,
      kSignature, kSeqHandle},
     kDrop},
    {"inner_ihl_0",
     {kOuter, kTimeExceeded, "40000034 00000000 01110000 c6120001 c6120302", kQuotedUdp,
      kSignature, kSeqHandle},
     kDrop},
    {"inner_ihl_beyond_the_datagram",
     {kOuter, kTimeExceeded, "4f000034 00000000 01110000 c6120001 c6120302", kQuotedUdp,
      kSignature, kSeqHandle},
     kDrop},

    // Only a quoted UDP probe can be ours.
    {"quoted_protocol_tcp",
     {kOuter, kTimeExceeded, "45000034 00000000 01060000 c6120001 c6120302", kQuotedUdp,
      kSignature, kSeqHandle},
     kDrop},
    {"quoted_protocol_icmp_udp_header_only",
     {kOuter, "03030000 00000000", "45000034 00000000 01010000 c6120001 c6120302", kQuotedUdp},
     kDrop},

    // The reply is right but nothing is outstanding: before the first probe, or already answered.
    {"no_probe_outstanding",
     {kOuter, kTimeExceeded, kQuotedIp, kQuotedUdp, kSignature, kSeqHandle},
     kDrop,
     Fixture::NoProbeOutstanding},
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The case's bytes; false on a character that is not a lower-case hex digit or a space, or on an
// odd count of digits in a piece.
bool packetOf(const ReplyCase &c, std::vector<uint8_t> *out) {
  out->clear();
  for (const char *piece : c.hex) {
    if (piece == nullptr) break;
    int high = -1;
    for (const char *p = piece; *p != '\0'; p++) {
      if (*p == ' ') continue;
      int d = hexDigit(*p);
      if (d < 0) return false;
      if (high < 0) {
        high = d;
      } else {
        out->push_back(static_cast<uint8_t>(high << 4 | d));
        high = -1;
      }
    }
    if (high >= 0) return false;
  }
  return true;
}

bool isSeed(const ReplyCase &c) { return c.fixture == Fixture::ProbeOutstanding; }

void sessionFor(const ReplyCase &c, traceRouteEntry *e) {
  replyMatchSessionReset(e);
  if (c.fixture == Fixture::NoProbeOutstanding) e->sendTime = traceRouteTime{0, 0};
}

// Checks one case through the matcher alone, then through the receive path that ends the probe.
void checkCase(const ReplyCase &c) {
  SCOPED_TRACE(c.name);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(packetOf(c, &bytes)) << "bad hex";
  // A heap block of exactly the packet's size, so that the ASan build catches any read past it.
  size_t len = bytes.size();
  std::unique_ptr<uint8_t[]> pkt(new uint8_t[len == 0 ? 1 : len]);
  if (len != 0) memcpy(pkt.get(), bytes.data(), len);

  traceRouteEntry e{};
  sessionFor(c, &e);
  const traceRouteEntry before = e;
  uint16_t code = 0x5A5A;
  int rc = traceRouteReplyMatch(&e, pkt.get(), len, &code);
  ASSERT_EQ(rc, c.want.match ? 0 : 1);
  if (c.want.match) {
    EXPECT_EQ(code, c.want.replyCode);
  }

  EXPECT_EQ(traceRouteRxDatagram(&e, pkt.get(), len, kReplyRouter), rc);
  const traceRouteHop &hop = e.hops[0];
  if (!c.want.match) {
    EXPECT_EQ(memcmp(&before, &e, sizeof e), 0) << "a dropped reply changed the session";
    return;
  }
  EXPECT_EQ(hop.code, c.want.response);
  EXPECT_EQ(hop.status, c.want.status);
  EXPECT_EQ(hop.addr, kReplyRouter);
  EXPECT_EQ(hop.probeRecvd, 1u);
  EXPECT_TRUE(e.sendTime.sec == 0 && e.sendTime.usec == 0) << "the probe is still outstanding";
  EXPECT_EQ(e.testSuccess, c.want.success ? 1 : 0);
  EXPECT_EQ(e.failCount, c.want.success ? 0 : 1);
}

TEST(ReplyMatchTable, EachCaseGetsItsVerdictAndOutcome) {
  for (const ReplyCase &c : kCases) checkCase(c);
}

// ---- The table as the fuzz corpus ----
const char *kCorpusDir = TR_SOURCE_DIR "/tests/fuzz/corpus/reply_match";

bool fileNameOk(const char *name) {
  if (*name == '\0') return false;
  for (const char *p = name; *p != '\0'; p++) {
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  }
  return true;
}

// Every seed case by name; false when a name is unusable as a file name or taken twice.
bool seedsOf(std::map<std::string, std::vector<uint8_t>> *seeds) {
  for (const ReplyCase &c : kCases) {
    if (!fileNameOk(c.name) || seeds->count(c.name) != 0) return false;
    std::vector<uint8_t> bytes;
    if (!packetOf(c, &bytes)) return false;
    if (isSeed(c)) (*seeds)[c.name] = bytes;
  }
  return true;
}

bool readFile(const std::string &path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

std::vector<std::string> filesIn(const char *dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir);
  if (d == nullptr) return names;
  while (dirent *ent = readdir(d)) {
    if (ent->d_name[0] != '.') names.push_back(ent->d_name);
  }
  closedir(d);
  return names;
}

TEST(ReplyMatchTable, CommittedCorpusIsTheTable) {
  std::map<std::string, std::vector<uint8_t>> seeds;
  ASSERT_TRUE(seedsOf(&seeds)) << "case names must be unique [a-z0-9_] file names";
  const char *fix =
      "; rewrite it: core_reply_match_test --write-corpus tests/fuzz/corpus/reply_match";
  std::vector<std::string> files = filesIn(kCorpusDir);
  for (const std::string &name : files) {
    EXPECT_EQ(seeds.count(name), 1u) << name << " in the corpus is no case of the table" << fix;
  }
  for (const auto &[name, bytes] : seeds) {
    std::vector<uint8_t> onDisk;
    if (!readFile(std::string(kCorpusDir) + "/" + name, &onDisk)) {
      ADD_FAILURE() << name << " is missing from the corpus" << fix;
    } else {
      EXPECT_EQ(onDisk, bytes) << name << " differs from its case" << fix;
    }
  }
}

// Writes each seed case into dir and removes the files there that no case names.
int writeCorpus(const char *dir) {
  std::map<std::string, std::vector<uint8_t>> seeds;
  if (!seedsOf(&seeds)) {
    fprintf(stderr, "case names must be unique [a-z0-9_] file names, and the hex valid\n");
    return 1;
  }
  for (const std::string &name : filesIn(dir)) {
    if (seeds.count(name) == 0 && remove((std::string(dir) + "/" + name).c_str()) != 0) {
      perror(name.c_str());
      return 1;
    }
  }
  for (const auto &[name, bytes] : seeds) {
    std::string path = std::string(dir) + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    bool ok = f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr && fclose(f) != 0) ok = false;
    if (!ok) {
      perror(path.c_str());
      return 1;
    }
  }
  printf("%zu seeds written to %s\n", seeds.size(), dir);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--write-corpus") == 0) return writeCorpus(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
