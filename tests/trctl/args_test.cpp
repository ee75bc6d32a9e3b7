// trctl's command line: every range is checked, with a message that names the option and the
// allowed values, before any request could be sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proc_runner.h"
#include "trctl_args.h"

namespace {

// The outcome of one parse in a form that outlives the argument strings: text the tests compare is
// held in strings of its own, and the pointers in o are replaced before parse returns.
struct Parsed {
  int rc;
  trctlOptions o;
  std::string err;
  std::string owner, name;  // copies: the options point into argv
};

// Calls the parser the way main would, with a program name in front and a null pointer after the
// last argument that argc doesn't count. For {"list"} the parser gets argc 2 and an argv of three
// entries.
Parsed parse(std::vector<std::string> words) {
  words.insert(words.begin(), "trctl");
  std::vector<char *> argv;
  // These pointers reach into the strings of words, so the program name has to be inserted before
  // this loop; a later insertion could move the strings and leave argv dangling.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Parsed p{};
  char err[256];
  p.rc = trctlParseArgs(static_cast<int>(words.size()), argv.data(), &p.o, err, sizeof err);
  // The buffer is read whatever rc says, so the parser has to leave a terminated string in it on
  // success as well.
  p.err = err;
  p.owner = p.o.owner ? p.o.owner : "";
  p.name = p.o.name ? p.o.name : "";
  // words dies when this function returns, so dest becomes a literal that only records whether a
  // destination was given. Tests can check that it is present, not what it says; owner and name
  // were copied above and are cleared.
  p.o.dest = p.o.dest ? "set" : nullptr;
  p.o.owner = p.o.name = nullptr;
  return p;
}

TEST(TrctlArgs, TraceOptionsAtTheEdgesOfTheirRanges) {
  struct Case {
    std::vector<std::string> args;
    trctlParam p;
    uint16_t want;
  };
  // Besides the range ends, the rows cover the ways to write a value: attached (-q10), with an
  // equals sign (--queries=7), as a separate word, and after the destination. The row with -f 255
  // must raise -m too, because a first TTL above the default maximum of 30 is refused.
  const Case cases[] = {
      {{"trace", "-q", "1", "198.18.0.1"}, TRCTL_P_PROBES, 1},
      {{"trace", "-q10", "198.18.0.1"}, TRCTL_P_PROBES, 10},
      {{"trace", "--queries=7", "198.18.0.1"}, TRCTL_P_PROBES, 7},
      {{"trace", "-w", "1", "198.18.0.1"}, TRCTL_P_WAIT, 1},
      {{"trace", "--wait", "60", "198.18.0.1"}, TRCTL_P_WAIT, 60},
      {{"trace", "-f", "1", "198.18.0.1"}, TRCTL_P_FIRST, 1},
      {{"trace", "-f", "255", "-m", "255", "198.18.0.1"}, TRCTL_P_FIRST, 255},
      {{"trace", "-m", "1", "198.18.0.1"}, TRCTL_P_MAX, 1},
      {{"trace", "198.18.0.1", "--max-hops", "255"}, TRCTL_P_MAX, 255},
      {{"trace", "-p", "1", "198.18.0.1"}, TRCTL_P_PORT, 1},
      {{"trace", "-p", "65535", "198.18.0.1"}, TRCTL_P_PORT, 65535},
      {{"trace", "--size", "0", "198.18.0.1"}, TRCTL_P_SIZE, 0},
      {{"trace", "--size=39936", "198.18.0.1"}, TRCTL_P_SIZE, 39936},
      {{"trace", "--max-fail", "0", "198.18.0.1"}, TRCTL_P_MAXFAIL, 0},
      {{"trace", "--max-fail", "255", "198.18.0.1"}, TRCTL_P_MAXFAIL, 255},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.args);
    // A failed parse ends the test here, so the later rows aren't tried. The label is the second
    // word, which is the option except in the row that starts with the destination.
    ASSERT_EQ(p.rc, 0) << c.args[1] << ": " << p.err;
    EXPECT_EQ(p.o.cmd, TRCTL_CMD_TRACE);
    EXPECT_TRUE(p.o.dest);
    // The flag is checked apart from the value because Parsed starts zeroed: for --size 0 and
    // --max-fail 0 an ignored option would still compare equal to the wanted 0.
    EXPECT_TRUE(p.o.paramSet[c.p]) << c.args[1];
    EXPECT_EQ(p.o.param[c.p], c.want) << c.args[1];
  }
}

TEST(TrctlArgs, UnsetOptionsKeepTheServiceDefaults) {
  // The general options stand before the command and --json after it, so this line also shows that
  // --json is taken in the command's part.
  Parsed p = parse({"--vrf", "55", "--timeout", "2", "trace", "--json", "198.18.0.1"});
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.o.vrf, 55);
  EXPECT_EQ(p.o.timeoutSec, 2);
  EXPECT_TRUE(p.o.json);
  EXPECT_FALSE(p.o.sourceSet);
  // trctl's own failure limit is the service's most; every other parameter is left alone.
  for (int i = 0; i < TRCTL_P_COUNT; i++) EXPECT_EQ(p.o.paramSet[i], i == TRCTL_P_MAXFAIL) << i;
  EXPECT_EQ(p.o.param[TRCTL_P_MAXFAIL], TRCTL_DEFAULT_MAX_FAIL);
  // Ties the default to the table, so changing the upper limit of --max-fail without the default
  // fails here.
  EXPECT_EQ(TRCTL_DEFAULT_MAX_FAIL, trctlParamSpecs[TRCTL_P_MAXFAIL].max);
  p = parse({"mtr", "--max-fail", "2", "-n", "198.18.0.1"});
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.o.param[TRCTL_P_MAXFAIL], 2);
  // Without -c the count stays 0. An explicit -c 0 is refused as bad usage, so 0 can't be confused
  // with a number the user asked for.
  EXPECT_EQ(p.o.count, 0u);

  // Addresses as inet_aton takes them, as traceroute does.
  p = parse({"trace", "-s", "127.1", "198.18.0.1"});
  ASSERT_EQ(p.rc, 0) << p.err;
  // With two parts, inet_aton lets the last one fill the remaining 24 bits, so 127.1 is 127.0.0.1.
  // The wanted value is in host byte order, with the first octet on top.
  EXPECT_EQ(p.o.source, 0x7F000001u);

  p = parse({"trace", "-s", "198.18.0.9", "198.18.0.1"});
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_TRUE(p.o.sourceSet);
  EXPECT_EQ(p.o.source, 0xC6120009u);
  // These two show the defaults when neither --vrf nor --timeout is given: VRF 0 and the built-in
  // timeout.
  EXPECT_EQ(p.o.vrf, 0);
  EXPECT_EQ(p.o.timeoutSec, TRCTL_DEFAULT_TIMEOUT_S);
}

TEST(TrctlArgs, OtherCommandsAndTheirArguments) {
  // With two arguments show takes an owner and a test name. This name has 31 characters, the
  // longest allowed; the bad-usage test has one of 32.
  Parsed p = parse({"show", "trctl", "0123456789012345678901234567890"});
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.o.cmd, TRCTL_CMD_SHOW);
  EXPECT_EQ(p.owner, "trctl");
  EXPECT_EQ(p.name, "0123456789012345678901234567890");
  // A single argument is a handle instead, and the owner stays unset, which parse turns into an
  // empty string.
  p = parse({"show", "4097"});
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.owner, "");
  EXPECT_EQ(p.o.handle, 4097);
  p = parse({"mtr", "-c", "100", "-w", "1", "198.18.0.1"});
  ASSERT_EQ(p.rc, 0) << p.err;
  EXPECT_EQ(p.o.cmd, TRCTL_CMD_MTR);
  EXPECT_EQ(p.o.count, 100u);
  EXPECT_EQ(p.o.param[TRCTL_P_WAIT], 1);
  EXPECT_EQ(parse({"mtr", "--count=7", "198.18.0.1"}).o.count, 7u);

  // These three commands take one handle and nothing else, so they share the check at the top of
  // its range, 65535.
  const std::pair<const char *, trctlCmdId> handles[] = {
      {"hops", TRCTL_CMD_HOPS}, {"end", TRCTL_CMD_END}, {"free", TRCTL_CMD_FREE}};
  for (const auto &[word, id] : handles) {
    p = parse({word, "65535"});
    ASSERT_EQ(p.rc, 0) << word << ": " << p.err;
    EXPECT_EQ(p.o.cmd, id);
    EXPECT_EQ(p.o.handle, 65535);
  }
  EXPECT_EQ(parse({"list", "--json"}).o.cmd, TRCTL_CMD_LIST);
  EXPECT_EQ(parse({"flush"}).o.cmd, TRCTL_CMD_FLUSH);
  // Asking for help makes the missing destination acceptable: the same command without --help is a
  // usage error.
  p = parse({"trace", "--help"});
  EXPECT_EQ(p.rc, 0);
  EXPECT_TRUE(p.o.help);
  EXPECT_EQ(p.o.cmd, TRCTL_CMD_TRACE);
  // The same holds with no command at all, which otherwise gives "no command given".
  EXPECT_TRUE(parse({"-h"}).o.help);
}

TEST(TrctlArgs, BadUsageNamesTheCauseAndTheAllowedValues) {
  struct Case {
    std::vector<std::string> args;
    // The message as the parser writes it. The program adds "trctl: " in front when it prints it,
    // which the process tests check.
    const char *err;
  };
  // Values one step outside each range are paired with text that is no plain number: empty, with
  // trailing letters, negative or too large. Messages repeat the option as typed, short or long,
  // but put a space where --queries=11 had an equals sign. Handle 65536 matters because cut to 16
  // bits it would be 0, an allowed handle, and 2147483648 is one more than a signed 32-bit integer
  // holds.
  const Case cases[] = {
      {{"trace", "-q", "0", "198.18.0.1"}, "-q 0: probes per hop must be 1 to 10"},
      {{"trace", "-q", "11", "198.18.0.1"}, "-q 11: probes per hop must be 1 to 10"},
      {{"trace", "--queries=11", "198.18.0.1"}, "--queries 11: probes per hop must be 1 to 10"},
      {{"trace", "-w", "0", "198.18.0.1"}, "-w 0: probe timeout in seconds must be 1 to 60"},
      {{"trace", "-w", "61", "198.18.0.1"}, "-w 61: probe timeout in seconds must be 1 to 60"},
      {{"trace", "-f", "256", "198.18.0.1"}, "-f 256: first TTL must be 1 to 255"},
      // traceroute refuses a first TTL of 0 as well
      {{"trace", "-f", "0", "198.18.0.1"}, "-f 0: first TTL must be 1 to 255"},
      {{"trace", "-m", "0", "198.18.0.1"}, "-m 0: maximum TTL must be 1 to 255"},
      {{"trace", "-m", "256", "198.18.0.1"}, "-m 256: maximum TTL must be 1 to 255"},
      {{"trace", "-p", "0", "198.18.0.1"}, "-p 0: destination port must be 1 to 65535"},
      {{"trace", "-p", "65536", "198.18.0.1"}, "-p 65536: destination port must be 1 to 65535"},
      {{"trace", "--size", "39937", "198.18.0.1"},
       "--size 39937: payload size in bytes must be 0 to 39936"},
      {{"trace", "--max-fail", "256", "198.18.0.1"},
       "--max-fail 256: consecutive failures must be 0 to 255"},
      {{"trace", "-q", "-1", "198.18.0.1"}, "-q -1: probes per hop must be 1 to 10"},
      {{"trace", "-q", "3x", "198.18.0.1"}, "-q 3x: probes per hop must be 1 to 10"},
      {{"trace", "-q", "", "198.18.0.1"}, "-q : probes per hop must be 1 to 10"},
      {{"trace", "-q", "99999999999", "198.18.0.1"},
       "-q 99999999999: probes per hop must be 1 to 10"},
      {{"trace", "198.18.0.1", "-q"}, "option -q needs a value (probes per hop, 1 to 10)"},
      {{"trace", "-f", "31", "198.18.0.1"},
       "-f 31: the first TTL must not be above the maximum TTL 30"},
      {{"trace", "-f", "9", "-m", "8", "198.18.0.1"},
       "-f 9: the first TTL must not be above the maximum TTL 8"},
      {{"trace", "-s", "198.18.0.256", "198.18.0.1"},
       "-s 198.18.0.256: the source must be an IPv4 address"},
      {{"trace"}, "trace needs a destination (see 'trctl trace --help')"},
      {{"trace", "198.18.0.1", "198.18.0.2"},
       "too many arguments for trace (see 'trctl trace --help')"},
      {{"trace", "-x", "198.18.0.1"}, "unknown option '-x' (see 'trctl --help')"},
      {{"list", "-q", "3"}, "'-q' is an option of 'trctl trace' and 'trctl mtr'"},
      {{"list", "-n"}, "'-n' is an option of 'trctl trace' and 'trctl mtr'"},
      {{"trace", "-c", "3", "198.18.0.1"}, "'-c' is an option of 'trctl mtr'"},
      {{"mtr", "-c", "0", "198.18.0.1"}, "-c 0: the number of rounds must be 1 to 100000"},
      {{"mtr", "-q", "2", "198.18.0.1"}, "'-q': trctl mtr sends one probe per hop in each round"},
      {{"mtr"}, "mtr needs a destination (see 'trctl mtr --help')"},
      {{}, "no command given (see 'trctl --help')"},
      {{"trac"}, "unknown command 'trac' (see 'trctl --help')"},
      {{"--vrf", "x", "list"}, "--vrf x: the VRF id must be 0 to 2147483647"},
      {{"--vrf", "2147483648", "list"}, "--vrf 2147483648: the VRF id must be 0 to 2147483647"},
      {{"--timeout", "0", "list"}, "--timeout 0: the reply timeout in seconds must be 1 to 3600"},
      {{"show"},
       "show needs a handle, or an owner index and a test name (see 'trctl show --help')"},
      {{"show", "trctl"}, "handle trctl: must be a number from 0 to 65535"},
      {{"show", "a", "b", "c"}, "too many arguments for show (see 'trctl show --help')"},
      {{"show", "trctl", "01234567890123456789012345678901"},
       "test name '01234567890123456789012345678901' is longer than 31 characters"},
      {{"free"}, "free needs a handle (see 'trctl free --help')"},
      {{"free", "65536"}, "handle 65536: must be a number from 0 to 65535"},
      {{"end", "0x10"}, "handle 0x10: must be a number from 0 to 65535"},
      {{"flush", "now"}, "too many arguments for flush (see 'trctl flush --help')"},
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.args);
    // Both checks are non-fatal, so one run reports every row that differs, labelled with the
    // message it expected.
    EXPECT_EQ(p.rc, TRCTL_EXIT_USAGE) << c.err;
    EXPECT_EQ(p.err, c.err);
  }
}

TEST(TrctlArgs, BadDestinationsAreRefusedWithoutALookup) {
  uint32_t addr = 0;
  char err[256];
  ASSERT_EQ(trctlResolveDest("198.19.255.254", &addr, err, sizeof err), 0);
  EXPECT_EQ(addr, 0xC613FFFEu);
  // In the short forms the last part fills all the bytes that are left. In 198.18.1026 it covers
  // 16 bits, and 1026 is 0x0402, hence 198.18.4.2. The single number 3323069442 is the same
  // address as one 32-bit value, and a part starting with 0x is read as hexadecimal.
  const std::pair<const char *, uint32_t> forms[] = {{"127.1", 0x7F000001u},
                                                     {"198.18.1026", 0xC6120402u},
                                                     {"3323069442", 0xC6120402u},
                                                     {"0xc6.18.4.2", 0xC6120402u}};
  for (const auto &[text, want] : forms) {
    ASSERT_EQ(trctlResolveDest(text, &addr, err, sizeof err), 0) << text << ": " << err;
    EXPECT_EQ(addr, want) << text;
  }
  // These are an octet above 255, an empty part, an empty string, 2 to the power of 32 (one more
  // than an address holds) and a trailing dot.
  for (const char *bad : {"198.18.0.256", "1..2.3", "", "4294967296", "1.2.3.4."}) {
    // The failure value here is 1, although the program itself exits with 2 for a bad destination.
    EXPECT_EQ(trctlResolveDest(bad, &addr, err, sizeof err), 1) << bad;
    EXPECT_EQ(std::string(err), std::string("bad destination '") + bad + "': not an IPv4 address");
  }
}

// The help must quote the ranges the parser enforces: both come from trctlParamSpecs.
TEST(TrctlArgs, TraceHelpListsEveryOptionWithItsRange) {
  std::string help = trctlHelpText(TRCTL_CMD_TRACE);
  // Walking the table means that an option added there must appear in the help as well, with no
  // change to this test.
  for (const trctlParamSpec &s : trctlParamSpecs) {
    std::string names = s.shortName ? std::string("-") + s.shortName + ", --" + s.longName
                                    : std::string("--") + s.longName;
    // The blanks on both sides bind the match to a whole option entry, so a longer name with the
    // same beginning doesn't count.
    size_t at = help.find("  " + names + " ");
    ASSERT_NE(at, std::string::npos) << names;
    // If the entry is on the last line and no newline follows, the length comes out huge and
    // substr stops at the end of the text.
    std::string line = help.substr(at, help.find('\n', at) - at);
    EXPECT_NE(line.find(std::to_string(s.min) + " to " + std::to_string(s.max)), std::string::npos)
        << line;
  }
  // Each string has to occur verbatim, so rewrapping the help inside one of them, or changing its
  // spacing, fails here.
  for (const char *word : {"-s, --source", "--json", "!N (0, 6, 8, 11) !H (1, 7, 12) !P (2)",
                           "!S (5) !X (9, 10, 13) !V (14) !C (15), !<CODE> above", "-n "})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  std::string general = trctlHelpText(TRCTL_CMD_NONE);
  for (const char *word :
       {"trace", "mtr [-c COUNT]", "list", "show HANDLE", "show OWNER NAME", "hops HANDLE",
        "end HANDLE", "free HANDLE", "flush", "--vrf N", "--timeout", "--json", "143 SIGTERM"})
    EXPECT_NE(general.find(word), std::string::npos) << word;
}

// The manual page documents the same options and ranges (roff writes '-' as "\\-").
TEST(TrctlArgs, ManualPageListsEveryOptionWithItsRange) {
  std::string page = readFile(TR_SOURCE_DIR "/man/trctl.1");
  // readFile gives an empty string for a missing file, so a wrong path stops here and isn't
  // reported as missing options.
  ASSERT_FALSE(page.empty());
  std::string plain;
  for (size_t i = 0; i < page.size(); i++) {
    // Drops only the backslash of an escaped hyphen, so "\-\-size" becomes "--size"; other roff
    // escapes stay as they are. The bounds check covers a backslash at the very end of the page.
    if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') continue;
    plain.push_back(page[i]);
  }
  for (const trctlParamSpec &s : trctlParamSpecs) {
    // The search starts at the section heading, so an earlier mention of the option doesn't count.
    // If the heading is gone, the start position is npos, nothing is found and the next line
    // fails.
    size_t at = plain.find(std::string("--") + s.longName, plain.find(".SS Options of trace"));
    ASSERT_NE(at, std::string::npos) << s.longName;
    std::string range = std::to_string(s.min) + " to " + std::to_string(s.max);
    std::string item = plain.substr(at, plain.find(".TP", at) - at);  // up to the next item
    EXPECT_NE(item.find(range), std::string::npos) << s.longName << ": " << item;
  }
}

}  // namespace
