// Flood suppression with a fake clock: per second, 100 copies of one entry are written and the
// rest counted into one summary per entry, distinct entries and ordinary bursts pass whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kqproc_log_flood.h"

namespace {

struct Summary {
  std::string prefix;
  unsigned long count;
  bool operator==(const Summary &o) const { return prefix == o.prefix && count == o.count; }
};

void collect(const char *prefix, size_t len, unsigned long count, void *ctx) {
  static_cast<std::vector<Summary> *>(ctx)->push_back({std::string(prefix, len), count});
}

class FloodTest : public ::testing::Test {
 protected:
  // Offers n copies of the entry in second sec; returns how many pass.
  int offer(int64_t sec, const std::string &prefix, const std::string &text, int n) {
    std::string key = prefix + text;
    int passed = 0;
    for (int i = 0; i < n; i++) {
      passed += kqprocFloodPass(&flood, sec, key.data(), key.size(), prefix.size(), collect,
                                &summaries)
                    ? 1
                    : 0;
    }
    return passed;
  }
  kqprocFlood flood{};
  std::vector<Summary> summaries;
};

const std::string kWarn = "<4> [1000] src/a:10: ";
const std::string kDebug = "<7> [1000] src/a:10: ";

TEST_F(FloodTest, HundredCopiesPerSecondThenOneSummaryWithTheirPrefix) {
  struct Case {
    int copies;
    int written;
  };
  const Case cases[] = {{1, 1}, {100, 100}, {101, 100}, {250, 100}, {5000, 100}};
  int64_t sec = 1000;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.copies);
    summaries.clear();
    EXPECT_EQ(offer(sec, kWarn, "Invalid handle..\n", c.copies), c.written);
    EXPECT_TRUE(summaries.empty()) << "nothing is summarised before the second ends";
    sec++;
    EXPECT_EQ(kqprocFloodTick(&flood, sec, collect, &summaries), false);
    std::vector<Summary> want;
    if (c.copies > c.written) {
      want.push_back({kWarn, static_cast<unsigned long>(c.copies - c.written)});
    }
    EXPECT_EQ(summaries, want);
  }
}

TEST_F(FloodTest, TickSaysWhileASummaryIsDueAndAnEntryOfALaterSecondEndsTheOldOne) {
  offer(7, kWarn, "same\n", 130);
  EXPECT_TRUE(kqprocFloodTick(&flood, 7, collect, &summaries)) << "30 are waiting for second 8";
  EXPECT_TRUE(summaries.empty());
  EXPECT_EQ(offer(8, kWarn, "same\n", 100), 100) << "a new second writes 100 again";
  EXPECT_EQ(summaries, (std::vector<Summary>{{kWarn, 30}}));
  EXPECT_FALSE(kqprocFloodTick(&flood, 8, collect, &summaries));
  // A clock set back starts a new count too, rather than suppressing until it catches up.
  summaries.clear();
  EXPECT_EQ(offer(8, kWarn, "same\n", 10), 0);
  EXPECT_EQ(offer(3, kWarn, "same\n", 100), 100);
  EXPECT_EQ(summaries, (std::vector<Summary>{{kWarn, 10}}));
}

TEST_F(FloodTest, EntriesDifferingInAnyByteAreCountedApart) {
  // A client probing every setter with a stale handle: many different entries, each a few times.
  for (int line = 0; line < KQPROC_FLOOD_SLOTS - 2; line++) {
    std::string prefix = "<4> [1000] src/util:" + std::to_string(line) + ": ";
    EXPECT_EQ(offer(50, prefix, "Invalid handle..\n", 3), 3);
  }
  EXPECT_EQ(offer(50, kWarn, "x\n", 100), 100);
  EXPECT_EQ(offer(50, kDebug, "x\n", 100), 100) << "severity is part of the entry";
  // Every slot is taken now: a further distinct entry is not tracked, so never held back.
  EXPECT_EQ(offer(50, kWarn, "x \n", 300), 300);
  EXPECT_EQ(offer(50, kWarn, "x\n", 2), 0);
  EXPECT_EQ(offer(50, kDebug, "x\n", 3), 0);
  kqprocFloodTick(&flood, 51, collect, &summaries);
  EXPECT_EQ(summaries, (std::vector<Summary>{{kWarn, 2}, {kDebug, 3}}));
}

}  // namespace
