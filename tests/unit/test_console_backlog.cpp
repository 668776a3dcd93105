/*
 * Checks how a bounded queue of console lines behaves as it fills: echoed lines that find no room
 * are folded into a count that stands in their place. The tests add lines, drain them with Take,
 * which hands out held lines and counts alike, oldest first, and compare texts, sizes or totals.
 * Taking makes room, so later lines can be held again behind an earlier count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/console_backlog.h"

namespace velmaro {
namespace {

using Lines = std::vector<std::string>;

// A count fills a slot like a line: with capacity 3, once a and b are taken, c, the count and e
// fill it, so f and g start a second count.
TEST(ConsoleBacklog, KeepsOrderAndCountsWhatFindsItFullInItsPlace) {
  struct Step {
    Lines add;
    std::size_t take;
    Lines taken;
  };
  struct Case {
    const char* what;
    std::size_t capacity;
    std::vector<Step> steps;
  } cases[] = {
      {"room for all", 4, {{{"a", "b", "c"}, 10, {"a", "b", "c"}}}},
      {"taken in parts", 4, {{{"a", "b", "c"}, 2, {"a", "b"}}, {{}, 2, {"c"}}}},
      {"the excess becomes one count at the end",
       2,
       {{{"a", "b", "c", "d", "e"}, 10, {"a", "b", "... 3 more"}}}},
      {"a line kept after a count comes after it",
       3,
       {{{"a", "b", "c", "d"}, 2, {"a", "b"}},
        {{"e", "f", "g"}, 10, {"c", "... 1 more", "e", "... 2 more"}}}},
      {"a count taken alone", 1, {{{"a", "b"}, 1, {"a"}}, {{}, 1, {"... 1 more"}}, {{}, 1, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleBacklog backlog(c.capacity);
    for (const Step& step : c.steps) {
      for (const std::string& line : step.add) backlog.Add(line, ConsoleBacklog::Kind::Echo);
      // The one entry beyond the capacity is the count that closes a full queue.
      EXPECT_LE(backlog.Size(), c.capacity + 1);
      EXPECT_EQ(backlog.Take(step.take), step.taken);
    }
    EXPECT_TRUE(backlog.Empty());
  }
}

// A notice goes in past the capacity and ends the count before it, so d and e start a new one.
TEST(ConsoleBacklog, NoticesAreKeptInTheirPlaceEvenWhenItIsFull) {
  ConsoleBacklog backlog(2);
  for (const char* line : {"a", "b", "c"}) backlog.Add(line, ConsoleBacklog::Kind::Echo);
  backlog.Add("prefs saved!", ConsoleBacklog::Kind::Notice);
  for (const char* line : {"d", "e"}) backlog.Add(line, ConsoleBacklog::Kind::Echo);
  EXPECT_EQ(backlog.Take(10), (Lines{"a", "b", "... 1 more", "prefs saved!", "... 2 more"}));
}

TEST(ConsoleBacklog, AFloodStaysBoundedAndEveryLineIsShownOrCounted) {
  ConsoleBacklog backlog(100);
  std::uint64_t shown = 0, counted = 0;
  for (int round = 0; round < 1000; ++round) {
    // Rounds one and two leave 25 and 50 lines; the third holds 50 more and counts 25, reaching
    // 101 entries.
    for (int i = 0; i < 75; ++i) backlog.Add("240 [chn 1] = 0, 0", ConsoleBacklog::Kind::Echo);
    ASSERT_LE(backlog.Size(), 101u);
    for (const std::string& line : backlog.Take(50)) {
      if (line.rfind("... ", 0) == 0) {
        counted += std::stoull(line.substr(4));
      } else {
        ++shown;
      }
    }
  }
  for (const std::string& line : backlog.Take(1000)) {
    if (line.rfind("... ", 0) == 0) {
      counted += std::stoull(line.substr(4));
    } else {
      ++shown;
    }
  }
  EXPECT_EQ(shown + counted, 75'000u);
  EXPECT_GT(counted, 0u);
  EXPECT_EQ(MoreLinesLine(24'950), "... 24950 more");
}

}  // namespace
}  // namespace velmaro
