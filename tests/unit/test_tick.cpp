#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/tick.h"

namespace velmaro {
namespace {

struct Sent {
  std::vector<int> values;
  std::vector<float> carries;
};

// Ticks `count` times at a steady tempo, starting from a reset carry.
Sent RunTicks(float bpm, int count) {
  Sent sent;
  float carry = 0;
  for (int i = 0; i < count; ++i) {
    const TickResult r = Tick(bpm, carry);
    carry = r.carry;
    sent.values.push_back(r.value);
    sent.carries.push_back(carry);
  }
  return sent;
}

TEST(Tick, SequencesAfterAReset) {
  struct Case {
    float bpm;
    std::vector<int> values;
    std::vector<float> carries;
  };
  const Case kCases[] = {
      {150, {34, 35, 34, 35}, {2, 0, 2, 0}},
      {120, {26, 27, 27, 27, 26, 27, 27, 27}, {3, 2, 1, 0, 3, 2, 1, 0}},
      // 152.5 and 153.5 meet halves: to 152 and 154 (even), not away from zero.
      {150.25f, {34, 35, 34, 35, 34, 35, 35, 34}, {2.25f, 0.5f, 2.75f, 1, 3.25f, 1.5f, -0.25f, 2}},
      // The first t is 18.5, which goes to the even 18, below the scale's 19.
      {18.5f, {0, 1, 1, 1, 1, 1, 0, 1}, {2.5f, 2, 1.5f, 1, 0.5f, 0, 2.5f, 2}},
      {16, {0, 0, 0}, {0, 0, 0}},
      {512, {127, 127, 127}, {0, 0, 0}},
      {0, {0, 0, 0}, {-16, -32, -48}},
      {15, {0, 0, 0}, {-1, -2, -3}},
      {-5, {0, 0}, {-21, -42}},
      {600, {127, 127, 127}, {88, 176, 264}},
  };
  for (const auto& c : kCases) {
    const Sent sent = RunTicks(c.bpm, static_cast<int>(c.values.size()));
    EXPECT_EQ(sent.values, c.values) << "bpm " << c.bpm;
    EXPECT_EQ(sent.carries, c.carries) << "bpm " << c.bpm;
  }
}

TEST(Tick, OffScaleTempoKeepsItsValueHoweverLongItStays) {
  // The carry is unbounded; the value sent must not drift while the tempo stays off the scale.
  struct Case {
    float bpm;
    int value;
  };
  constexpr Case kCases[] = {{0, 0}, {15.75f, 0}, {-300, 0}, {512.25f, 127}, {600, 127}, {6000, 127}};
  for (const auto& c : kCases) {
    float carry = 0;
    for (int i = 0; i < 1'000'000; ++i) {
      const TickResult r = Tick(c.bpm, carry);
      ASSERT_EQ(r.value, c.value) << "bpm " << c.bpm << " tick " << i;
      carry = r.carry;
    }
  }
}

TEST(Tick, NonFiniteAndHugeTempos) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float bpm;
    float carry;
    int value;
  };
  constexpr Case kCases[] = {
      {kInf, 0, 127}, {-kInf, 0, 0},   {kNaN, 0, 0},   {1e30f, 0, 127},
      {-1e30f, 0, 0}, {150, -kInf, 0}, {150, kNaN, 0}, {9.3e18f, 0, 127},  // just above 2^63
  };
  for (const auto& c : kCases) EXPECT_EQ(Tick(c.bpm, c.carry).value, c.value) << c.bpm << " + " << c.carry;
}

TEST(Tick, WorkingTempoIsStoredInSinglePrecision) {
  // 2^24 + 1 is exact in double but not in single, where it ties to the even 2^24: the carry must come
  // from the stored 2^24 (16776704), not from the double sum (16776705, itself exact in single).
  const TickResult r = Tick(16777216.0f, 1.0f);
  EXPECT_EQ(r.value, 127);
  EXPECT_EQ(r.carry, 16776704.0f);
}

}  // namespace
}  // namespace velmaro
