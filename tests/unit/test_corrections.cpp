/*
 * Pins down the arithmetic behind tempo corrections. A beat delay divides the tempo and lasts a
 * number of beat lengths of 60000 / bpm ms; the tests reach it by button caption through one
 * helper, or directly for tempos that give no usable beat. A fine correction instead adds an
 * offset to the tempo and takes its duration from a spin value. Tempos are compared exactly, so
 * rounding is part of what is checked.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "core/corrections.h"

namespace velmaro {
namespace {

// The beat-delay buttons by caption, in window order.
struct CaptionedButton {
  std::string_view caption;
  BeatDelayButton button;
};
constexpr CaptionedButton kBeatDelayButtons[] = {
    {"1/2", kHalfBeatDelay}, {"1", kOneBeatDelay}, {"2", kTwoBeatDelay}, {"4", kMeasureDelay}};

// An unknown caption records a failure without ending the test, because a fatal assertion cannot
// be used in a function that returns a value; the caller then carries on with a default result.
BeatDelay Press(std::string_view caption, float bpm) {
  for (const auto& [shown, button] : kBeatDelayButtons) {
    if (shown == caption) return ComputeBeatDelay(bpm, button.beats, button.tempoDivisor);
  }
  ADD_FAILURE() << "no beat-delay button " << caption;
  return {};
}

TEST(BeatDelay, ButtonsAt120Bpm) {
  struct Case {
    std::string_view caption;
    float tempo;
    std::uint32_t duration;
  };
  // A beat at 120 BPM is 500 ms, so the buttons last 1, 2, 4 and 4 beats, the first three at half
  // tempo and the last at a quarter.
  constexpr Case kCases[] = {{"1/2", 60, 500}, {"1", 60, 1000}, {"2", 60, 2000}, {"4", 30, 2000}};
  // Stops the test when a button is added to the table without a case here.
  ASSERT_EQ(std::size(kBeatDelayButtons), std::size(kCases));
  for (const auto& c : kCases) {
    const BeatDelay delay = Press(c.caption, 120);
    EXPECT_TRUE(delay.act) << c.caption;
    EXPECT_EQ(delay.tempo, c.tempo) << c.caption;
    EXPECT_EQ(delay.duration, c.duration) << c.caption;
  }
}

// The beat is rounded to whole milliseconds before it is multiplied: at 192 BPM, 312.5 becomes 312
// and doubles to 624, where rounding last would give 625.
TEST(BeatDelay, BeatLengthAndDuration) {
  struct Case {
    const char* why;
    float bpm;
    std::string_view caption;
    float tempo;
    std::uint32_t duration;
  };
  constexpr Case kCases[] = {
      {"312.5 ms halves to the even 312", 192, "1/2", 96, 312},
      {"twice the even beat", 192, "1", 96, 624},
      {"937.5 ms halves to the even 938", 64, "1/2", 32, 938},
      {"during a fine delay from 120", 110, "1", 55, 1090},
      {"a beat of 0.5 ms goes to 0", 120000, "1", 60000, 0},
      {"a beat of 0.25 ms goes to 0", 240000, "4", 60000, 0},
      // 2^-20 BPM is exact: B = 60000 * 2^20 = 62914560000 ms, of which the low 32 bits count.
      {"beat past 32 bits", 0x1p-20f, "1/2", 0x1p-21f, 2785017856u},
      {"duration wraps modulo 2^32", 0x1p-20f, "1", 0x1p-21f, 1275068416u},
      {"duration wraps twice", 0x1p-20f, "4", 0x1p-22f, 2550136832u},
      {"negative tempo: B = -500", -120, "1/2", -60, 4294966796u},
  };
  for (const auto& c : kCases) {
    const BeatDelay delay = Press(c.caption, c.bpm);
    EXPECT_TRUE(delay.act) << c.why;
    EXPECT_EQ(delay.tempo, c.tempo) << c.why;
    EXPECT_EQ(delay.duration, c.duration) << c.why;
  }
}

TEST(BeatDelay, NothingWithoutAMeaningfulBeat) {
  for (const float bpm : {0.0f, -0.0f, 1e-20f, std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_FALSE(ComputeBeatDelay(bpm, 1, 2).act) << bpm;
  }
}

TEST(BeatDelay, RepeatedQuarteringStopsAtTheSigned64BitLimit) {
  // Pressing "4" again and again during the correction divides the tempo each time; starting at 120, the
  // 29th press is the first whose beat length (60000 / bpm ms) no longer fits a signed 64-bit integer.
  float bpm = 120;
  // Press n works on a beat of 500 * 4^(n-1) ms. Press 28 has 500 * 2^54, about 9.01e18, just
  // under 2^63 (about 9.22e18); press 29 has four times that. A value still 0 after 40 presses
  // fails the check.
  int firstRefused = 0;
  for (int press = 1; press <= 40 && firstRefused == 0; ++press) {
    const BeatDelay delay = Press("4", bpm);
    if (!delay.act) firstRefused = press;
    bpm = delay.tempo;
  }
  EXPECT_EQ(firstRefused, 29);
}

// The offsets are -10 and +20 BPM, and the sum is not held above zero: 5 - 10 gives -5.
TEST(FineCorrection, TempoIsTheSumStoredInSinglePrecision) {
  struct Case {
    float bpm;
    double offset;
    float tempo;
  };
  constexpr Case kCases[] = {
      {120, kSlowDownOffset, 110},
      {120, kSpeedUpOffset, 140},
      {5, kSlowDownOffset, -5},
      {150, -64, 86},  // the bend's range
      {150, 63, 213},
      {16777216, 1, 16777216},  // 2^24 + 1 ties to the even 2^24
      {16777216, 3, 16777220},  // 2^24 + 3 ties to the even 2^24 + 4
  };
  for (const auto& c : kCases) EXPECT_EQ(CorrectedTempo(c.bpm, c.offset), c.tempo) << c.bpm << c.offset;
}

TEST(FineCorrection, DurationReadsTheSpinValueUnsigned) {
  struct Case {
    std::int32_t spin;
    std::uint32_t duration;
  };
  constexpr Case kCases[] = {
      {100, 100},
      {0, 0},
      {-10, 4294967286u},  // 2^32 - 10 ms
      {std::numeric_limits<std::int32_t>::min(), 2147483648u},
      {std::numeric_limits<std::int32_t>::max(), 2147483647u},
  };
  for (const auto& c : kCases) EXPECT_EQ(CorrectionDuration(c.spin), c.duration) << c.spin;
}

}  // namespace
}  // namespace velmaro
