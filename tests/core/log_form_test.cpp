// The service's common log form "[VRF "<name>"]: <text>." with component 1000 and its source
// paths, the text cut at 256 bytes before the form is applied.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kqproc_log_capture.h"
#include "traceroute.h"
#include "traceroute_log.h"

namespace {

TEST(LogFormTest, EntriesCarryTheVrfNameComponentAndSourcePath) {
  const std::string longText(300, 'w');
  struct Row {
    const char *vrf;
    bool util;
    std::string text;
    std::string want;
  };
  const Row rows[] = {
      // A message is passed whole: its own final period stays, the form adds one.
      {"", false, "Invalid handle.", "[VRF \"\"]: Invalid handle.."},
      {"blue", true, "Invalid state - cannot start",
       "[VRF \"blue\"]: Invalid state - cannot start."},
      {"blue", false, "two\nlines", "[VRF \"blue\"]: two\nlines."},
      {"", false, longText, "[VRF \"\"]: " + std::string(255, 'w') + "."},
  };
  for (const Row &row : rows) {
    snprintf(vrfName, sizeof vrfName, "%s", row.vrf);
    kqprocLogCaptureStart();
    int line = __LINE__ + 2;
    if (row.util) {
      TR_LOG_UTIL(4, "%s", row.text.c_str());
    } else {
      TR_LOG_CORE(4, "%s", row.text.c_str());
    }
    auto logs = kqprocLogCaptureTake();
    kqprocLogCaptureStop();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].text, row.want);
    EXPECT_EQ(logs[0].severity, 4);
    EXPECT_EQ(logs[0].component, 1000);
    EXPECT_EQ(logs[0].file, row.util ? TRACEROUTE_UTIL_FILE : TRACEROUTE_CORE_FILE);
    EXPECT_EQ(logs[0].line, row.util ? line : line + 2);
  }
  vrfName[0] = '\0';
}

}  // namespace
