// Command-line parser of the debug shell: what it accepts, what it rejects and where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kqproc_devshell_parse.h"

namespace {

struct Arg {
  bool text;
  int64_t num;
  std::string str;
};

struct Accepted {
  const char *line;
  const char *name;
  std::vector<Arg> args;
};

Arg N(int64_t v) { return {false, v, ""}; }
Arg T(const char *s) { return {true, 0, s}; }

TEST(DevshellParse, AcceptsNamesNumbersAndTexts) {
  const Accepted cases[] = {
      {"help", "help", {}},
      {"  \tvrfIdGet  \r", "vrfIdGet", {}},
      {"f 0 -1 42", "f", {N(0), N(-1), N(42)}},
      {"f 0x7f000001 0XfF -0x10", "f", {N(0x7f000001), N(0xff), N(-16)}},
      {"f 4294967295 -2147483648", "f", {N(4294967295LL), N(-2147483648LL)}},
      {"f 007", "f", {N(7)}},  // leading zeros are decimal, not octal
      {"_a1 \"127.0.0.1\"", "_a1", {T("127.0.0.1")}},
      {"f \"\" \"a b\"", "f", {T(""), T("a b")}},
      {"f \"say \\\"hi\\\" \\\\o/\"", "f", {T("say \"hi\" \\o/")}},
      {"f 1 2 3 4 5 6 7 8 9 10",
       "f",
       {N(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8), N(9), N(10)}},
  };
  for (const Accepted &c : cases) {
    SCOPED_TRACE(c.line);
    kqprocDevshellCall call;
    ASSERT_EQ(kqprocDevshellParse(c.line, strlen(c.line), &call), KQ_PARSE_OK);
    EXPECT_STREQ(call.name, c.name);
    ASSERT_EQ(call.argc, c.args.size());
    for (size_t i = 0; i < c.args.size(); i++) {
      EXPECT_EQ(call.args[i].type == KQ_ARG_TEXT, c.args[i].text) << "arg " << i;
      if (c.args[i].text) {
        EXPECT_EQ(kqprocDevshellArgText(&call, static_cast<int>(i)), c.args[i].str) << "arg " << i;
      } else {
        EXPECT_EQ(call.args[i].num, c.args[i].num) << "arg " << i;
      }
    }
  }
}

struct Rejected {
  const char *line;
  kqprocDevshellParseResult rc;
  size_t column;  // where the fault starts, 1-based
};

TEST(DevshellParse, RejectsWithTheFaultAndItsColumn) {
  const Rejected cases[] = {
      {"", KQ_PARSE_EMPTY, 0},
      {" \t ", KQ_PARSE_EMPTY, 0},
      {"1abc", KQ_PARSE_BAD_NAME, 1},
      {"f(1)", KQ_PARSE_BAD_NAME, 2},
      {"\"f\"", KQ_PARSE_BAD_NAME, 1},
      {"f 12ab", KQ_PARSE_BAD_ARG, 5},
      {"f abc", KQ_PARSE_BAD_ARG, 3},  // a bare word is no text: quotes are required
      {"f -", KQ_PARSE_BAD_ARG, 4},
      {"f 0x", KQ_PARSE_BAD_ARG, 5},
      {"f --1", KQ_PARSE_BAD_ARG, 4},
      {"f 1,2", KQ_PARSE_BAD_ARG, 4},
      {"f \"a\"b", KQ_PARSE_BAD_ARG, 6},
      {"f 4294967296", KQ_PARSE_RANGE, 3},  // one above the widest unsigned parameter
      {"f -2147483649", KQ_PARSE_RANGE, 3},
      {"f 99999999999999999999999999", KQ_PARSE_RANGE, 3},
      {"f \"abc", KQ_PARSE_UNTERMINATED, 7},
      {"f \"abc\\", KQ_PARSE_UNTERMINATED, 7},
      {"f \"a\\nb\"", KQ_PARSE_BAD_ESCAPE, 5},
      {"f 1 2 3 4 5 6 7 8 9 10 11", KQ_PARSE_TOO_MANY, 24},
  };
  for (const Rejected &c : cases) {
    SCOPED_TRACE(c.line);
    kqprocDevshellCall call;
    EXPECT_EQ(kqprocDevshellParse(c.line, strlen(c.line), &call), c.rc);
    if (c.rc != KQ_PARSE_EMPTY) {
      EXPECT_EQ(call.errorColumn, c.column);
    }
    EXPECT_EQ(call.argc, 0);
    EXPECT_STRNE(kqprocDevshellParseText(c.rc), "");
  }
}

TEST(DevshellParse, BoundsLineNameAndEmbeddedNul) {
  std::string longest = "f \"" + std::string(KQPROC_DEVSHELL_LINE_MAX - 4, 'x') + "\"";
  kqprocDevshellCall call;
  ASSERT_EQ(kqprocDevshellParse(longest.data(), longest.size(), &call), KQ_PARSE_OK);
  EXPECT_EQ(strlen(kqprocDevshellArgText(&call, 0)), KQPROC_DEVSHELL_LINE_MAX - 4);
  std::string tooLong = longest + " ";
  EXPECT_EQ(kqprocDevshellParse(tooLong.data(), tooLong.size(), &call), KQ_PARSE_TOO_LONG);

  std::string name(KQPROC_DEVSHELL_NAME_MAX, 'n');
  ASSERT_EQ(kqprocDevshellParse(name.data(), name.size(), &call), KQ_PARSE_OK);
  EXPECT_EQ(call.name, name);
  name += 'n';
  EXPECT_EQ(kqprocDevshellParse(name.data(), name.size(), &call), KQ_PARSE_BAD_NAME);

  // The length given bounds the parse, whatever follows; a NUL inside is an ordinary bad byte.
  const char withNul[] = {'f', ' ', '1', '\0', '2'};
  EXPECT_EQ(kqprocDevshellParse(withNul, sizeof withNul, &call), KQ_PARSE_BAD_ARG);
  EXPECT_EQ(kqprocDevshellParse("f 12", 3, &call), KQ_PARSE_OK);
  EXPECT_EQ(call.args[0].num, 1);
}

}  // namespace
