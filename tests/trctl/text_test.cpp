// Untrusted key bytes: no escape sequence reaches a terminal, and the JSON is valid UTF-8 that
// keeps two different keys apart.
#include <gtest/gtest.h>

#include <string>

#include "trctl_format.h"
#include "trctl_json.h"
#include "trctl_text.h"

namespace {

TEST(TrctlText, PrintableEscapesEveryByteOutsidePrintableAscii) {
  struct Case {
    std::string in;
    const char *want;
  };
  const Case cases[] = {
      {"trctl", "trctl"},
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {"tab\tnl\ncr\r", "tab\\x09nl\\x0acr\\x0d"},
      {"back\\slash", "back\\\\slash"},
      {"\xc3\xa9t\xc3\xa9", "\\xc3\\xa9t\\xc3\\xa9"},  // UTF-8 too: every cell one column
      {"\xff\xfe\x7f", "\\xff\\xfe\\x7f"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(trctlPrintable(c.in), c.want) << c.want;
  EXPECT_EQ(trctlHex("a\xff\x00z"), "61ff");  // a C string ends at its NUL
  EXPECT_EQ(trctlHex(std::string("a\xff\x00z", 4)), "61ff007a");
}

TEST(TrctlText, JsonOfAnyKeyParsesAndKeepsKeysApart) {
  const char *const keys[][2] = {
      {"\xff\xfe", "\xc3"},
      {"\xfe\xff", "\xc3"},  // both read as replacement characters
      {"\x1b[31m", "\x01\x7f"},
      {"ok", "\xe2\x82"},  // escape sequence, truncated UTF-8
  };
  std::vector<std::string> hexes;
  for (const auto &k : keys) {
    trctlJson j;
    trctlJsonKey(j, k[0], k[1]);
    std::string text = trctlJsonText(j);
    trctlJson back = trctlJson::parse(text, nullptr, false);
    ASSERT_FALSE(back.is_discarded()) << text;
    EXPECT_EQ(back["index_hex"], trctlHex(k[0]));
    EXPECT_EQ(back["name_hex"], trctlHex(k[1]));
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    hexes.push_back(back["index_hex"].get<std::string>() + "/" +
                    back["name_hex"].get<std::string>());
  }
  EXPECT_NE(hexes[0], hexes[1]);
  trctlJson j;
  trctlJsonKey(j, "\xff", "x");
  EXPECT_EQ(trctlJsonText(j),
            "{\"index_hex\":\"ff\",\"name\":\"x\",\"name_hex\":\"78\",\"owner\":\"\xef\xbf\xbd\"}");
}

}  // namespace
