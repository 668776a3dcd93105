/*
 * Checks the 128-entry table that maps a controller-sized index to a tempo from 16 to 512, and the
 * lookups in both directions. Out-of-range input ends at the nearest end of the table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>

#include "core/scale.h"

namespace velmaro {
namespace {

TEST(BpmScale, TellingEntries) {
  struct Case {
    int index;
    std::uint16_t tempo;
  };
  constexpr Case kCases[] = {{0, 16},   {1, 19},   {2, 23},   {10, 55},  {11, 58},   {26, 117},
                             {27, 121}, {34, 148}, {35, 152}, {64, 265}, {126, 508}, {127, 512}};
  for (const auto& c : kCases) EXPECT_EQ(bpmScale[c.index], c.tempo) << "index " << c.index;
}

// Twelve steps of 3 and 115 of 4 add up to 496, the way from 16 to 512. Each entry is 16 + 496 * i
// / 127 rounded down: index 34 gives 16 + 132 = 148.
TEST(BpmScale, StepsOfFourExceptThreeAfterTheListedEntries) {
  const std::set<int> threeAfter = {0, 10, 21, 31, 42, 52, 63, 74, 84, 95, 105, 116};
  for (int i = 0; i + 1 < 128; ++i) {
    EXPECT_EQ(bpmScale[i + 1] - bpmScale[i], threeAfter.count(i) ? 3 : 4) << "after index " << i;
  }
}

TEST(ScaleValue, ClampsTheIndexToTheTable) {
  struct Case {
    std::int32_t index;
    std::uint16_t tempo;
  };
  constexpr Case kCases[] = {
      {std::numeric_limits<std::int32_t>::min(), 16},  {-1, 16}, {0, 16}, {34, 148}, {127, 512}, {128, 512},
      {std::numeric_limits<std::int32_t>::max(), 512},
  };
  for (const auto& c : kCases) EXPECT_EQ(ScaleValue(c.index), c.tempo) << "index " << c.index;
}

// Tempos between two entries go to the lower one. Those below 16 have no entry beneath them and
// still give index 0.
TEST(ScaleIndex, HighestEntryNotAboveTheTempo) {
  struct Case {
    std::int64_t tempo;
    std::uint8_t index;
  };
  constexpr Case kCases[] = {
      {std::numeric_limits<std::int64_t>::min(), 0},
      {-1, 0},
      {0, 0},
      {15, 0},
      {16, 0},
      {18, 0},
      {19, 1},    // exactly on the second entry
      {147, 33},  // between 144 and 148
      {148, 34},
      {151, 34},
      {152, 35},
      {511, 126},
      {512, 127},
      {513, 127},
      {600, 127},
      {std::numeric_limits<std::int64_t>::max(), 127},
  };
  for (const auto& c : kCases) EXPECT_EQ(ScaleIndex(c.tempo), c.index) << "tempo " << c.tempo;
}

// Works only while the table rises strictly; with two equal entries, one of their indexes could
// not come back.
TEST(ScaleIndex, GivesEachEntrysIndexBack) {
  for (int i = 0; i < 128; ++i) EXPECT_EQ(ScaleIndex(ScaleValue(i)), i);
}

}  // namespace
}  // namespace velmaro
