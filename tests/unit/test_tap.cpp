#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/tap.h"
#include "core/tempo_text.h"

namespace velmaro {
namespace {

// A realistic clock reading, far above 0, so that the chain's "two taps on record" test works as in use.
constexpr std::int64_t kT0 = 63'870'000'000'000;

struct TapRun {
  std::vector<TapResult> results;
  TapTimes times;
};

// Taps at kT0 + each offset, in order, starting from a fresh program.
TapRun TapAt(const std::vector<std::int64_t>& offsetsMs) {
  TapRun run;
  for (const std::int64_t offset : offsetsMs) run.results.push_back(Tap(run.times, kT0 + offset));
  return run;
}

// The tempo field's text a tap result leads to, or "" for none.
std::string TextOf(const TapResult& r) {
  return r.tempo ? TempoToText(*r.tempo, '.') : "";
}

TEST(Tap, TempoOfTheThirdQuickTap) {
  struct Case {
    std::int64_t first, second;  // the two intervals, ms
    std::string text;
  };
  const Case kCases[] = {
      {500, 500, "120"},
      {600, 600, "100"},                 // exactly 100 stays
      {600, 601, "199.833465576172"},    // 99.9167 doubled
      {1499, 1499, "80.0533676147461"},  // the slowest that count: 40.03 doubled
      {450, 450, "133.33332824707"},     // the single-precision value in full
      {250, 250, "240"},
      {10, 10, "6000"},  // no upper limit
      {1, 2, "40000"},
  };
  for (const auto& c : kCases) {
    const TapRun run = TapAt({0, c.first, c.first + c.second});
    EXPECT_FALSE(run.results[0].chain);
    EXPECT_FALSE(run.results[1].chain);
    EXPECT_TRUE(run.results[2].chain) << c.first << "/" << c.second;
    EXPECT_EQ(TextOf(run.results[2]), c.text) << c.first << "/" << c.second;
  }
}

TEST(Tap, ChainSlidesAndBreaksOnIntervalsOfOneAndAHalfSeconds) {
  struct Case {
    const char* why;
    std::vector<std::int64_t> offsets;
    std::vector<std::string> texts;  // per tap; "" = no tempo
    std::vector<bool> chains;
  };
  const Case kCases[] = {
      {"a fourth quick tap sets the tempo again",
       {0, 500, 1000, 1500},
       {"", "", "120", "120"},
       {false, false, true, true}},
      {"each tempo comes from the last two intervals",
       {0, 500, 1000, 1250, 1500},
       {"", "", "120", "160", "240"},
       {false, false, true, true, true}},
      {"1500 ms breaks the chain for two taps",
       {0, 1000, 2500, 2600, 2700},
       {"", "", "", "", "600"},
       {false, false, false, false, true}},
      {"1499 ms still counts", {0, 1499, 2998}, {"", "", "80.0533676147461"}, {false, false, true}},
      {"the first two taps never set, however quick", {0, 1}, {"", ""}, {false, false}},
      // A key stroke on the focused tap button is two taps in the same millisecond: strokes every
      // 500 ms give 240, twice their rate.
      {"key-down and character per stroke",
       {0, 0, 500, 500, 1000, 1000},
       {"", "", "240", "240", "240", "240"},
       {false, false, true, true, true, true}},
      // Our decision: an average of 0 (three taps in one millisecond) sets no tempo, but the chain holds.
      {"three taps in one millisecond", {0, 0, 0, 500}, {"", "", "", "240"}, {false, false, true, true}},
  };
  for (const auto& c : kCases) {
    const TapRun run = TapAt(c.offsets);
    std::vector<std::string> texts;
    std::vector<bool> chains;
    for (const auto& r : run.results) {
      texts.push_back(TextOf(r));
      chains.push_back(r.chain);
    }
    EXPECT_EQ(texts, c.texts) << c.why;
    EXPECT_EQ(chains, c.chains) << c.why;
  }
}

TEST(Tap, TimesAlwaysMoveOn) {
  TapTimes times;
  Tap(times, kT0);
  EXPECT_EQ(times.lastTapMs, kT0);
  EXPECT_EQ(times.prevTapMs, 0);
  Tap(times, kT0 + 5000);  // a slow tap, no tempo
  EXPECT_EQ(times.lastTapMs, kT0 + 5000);
  EXPECT_EQ(times.prevTapMs, kT0);
  Tap(times, kT0 + 5000);  // chain broken by the long interval, still recorded
  EXPECT_EQ(times.lastTapMs, kT0 + 5000);
  EXPECT_EQ(times.prevTapMs, kT0 + 5000);
}

TEST(Tap, BackwardsOrExtremeReadingsSetNoTempoAndNeverOverflow) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* why;
    TapTimes times;
    std::int64_t now;
    bool chain;
  };
  const Case kCases[] = {
      {"clock set back: a negative interval passes the test", {kT0 + 100, kT0}, kT0 - 300, true},
      {"differences far beyond 64 bits", {kMax, kMax - 1}, kMin, true},
      {"last reading near the top", {kMax, 1}, kMax, false},
      {"previous reading negative", {kT0, -1}, kT0 + 1, false},
  };
  for (const auto& c : kCases) {
    TapTimes times = c.times;
    const TapResult r = Tap(times, c.now);
    EXPECT_EQ(r.chain, c.chain) << c.why;
    EXPECT_FALSE(r.tempo.has_value()) << c.why;
    EXPECT_EQ(times.lastTapMs, c.now) << c.why;
    EXPECT_EQ(times.prevTapMs, c.times.lastTapMs) << c.why;
  }
}

}  // namespace
}  // namespace velmaro
