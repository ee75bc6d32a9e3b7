// The default per-probe callback forwards each value at its width and maps the management
// client's result to 0 or 1.
#include <gtest/gtest.h>

#include "traceroute.h"
#include "zefoapi_scripted.h"

namespace {

TEST(AppCallbackTest, ForwardsEachValueAtItsWidth) {
  zefoScriptSet(zefoScript{});
  // Called the way the engine calls it: through the session's callback pointer, with wider
  // values than the parameters hold.
  traceRouteCallback_t cb = traceRouteAppCallback;
  int64_t wide[7] = {0x10003, -1, 0xC6120001LL, 0x20005, 0x30002, 0xFFFFFFFFLL, 0x12A};
  EXPECT_EQ(cb(wide[0], wide[1], wide[2], wide[3], wide[4], wide[5], wide[6]), 0);
  auto calls = zefoScriptCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "callback");
  const std::vector<int64_t> want = {3, -1, 0xC6120001LL, 5, 2, 0xFFFFFFFFLL, 0x2A};
  EXPECT_EQ(calls[0].values, want);
}

TEST(AppCallbackTest, MapsTheClientResultToZeroOrOne) {
  struct Row {
    int clientResult;
    int want;
  };
  for (Row row : {Row{0, 0}, Row{1, 1}, Row{-1, 1}, Row{7, 1}}) {
    zefoScript script;
    script.callbackResult = row.clientResult;
    zefoScriptSet(script);
    EXPECT_EQ(traceRouteAppCallback(1, 2, 3, 4, 5, 6, '!'), row.want) << row.clientResult;
    EXPECT_EQ(zefoScriptCalls().size(), 1u) << "one call, no retry";
  }
}

}  // namespace
