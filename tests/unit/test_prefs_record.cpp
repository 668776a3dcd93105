/*
 * Checks the conversion between the preferences record and its 16-byte file image, in both
 * directions. Decoding followed by encoding has to give the same bytes back, so unused gaps and
 * unusual values are carried along unchanged. A last test covers the helpers that cut control
 * values down to the 8 and 16 bits the record has room for.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>

#include "core/prefs_record.h"

namespace velmaro {
namespace {

using Bytes = std::array<std::uint8_t, kPrefsRecordSize>;

TEST(PrefsRecord, ExampleSettingsBothWays) {
  // Transmitter on, output device 1 on channel 1, input device 0 on channel 1, no dump, 150 BPM, 100 ms.
  const Bytes kFile = {0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x16, 0x43, 0x64, 0x00, 0x00, 0x00};
  TPrefsRecord record;
  record.active = 1;
  record.outIndex = 1;
  record.outChan = 1;
  record.inIndex = 0;
  record.inChan = 1;
  record.dump = 0;
  record.tempo = 150;
  record.delayMs = 100;

  EXPECT_EQ(EncodePrefs(record), kFile);
  EXPECT_EQ(DecodePrefs(kFile), record);
}

TEST(PrefsRecord, StartsAllZero) {
  EXPECT_EQ(EncodePrefs(TPrefsRecord{}), Bytes{});
  EXPECT_EQ(DecodePrefs(Bytes{}), TPrefsRecord{});
}

// The comparison is made on bytes because a NaN is unequal to itself, so comparing tempos as
// floats would fail even when no bit was lost.
TEST(PrefsRecord, EveryByteSurvivesALoadAndSave) {
  // Gaps included, and the tempo bit for bit, even as a NaN with a payload.
  const Bytes kCases[] = {
      {0xFF, 0xFF, 0xC8, 0xFF, 0x00, 0x02, 0xAB, 0xCD, 0x45, 0x23, 0xC1, 0x7F, 0xF6, 0xFF, 0x12, 0x34},
      {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10},
  };
  for (const auto& bytes : kCases) EXPECT_EQ(EncodePrefs(DecodePrefs(bytes)), bytes);
}

// Values come back raw, with no range check: a flag of 2 stays 2 and channel 200 stays 200. The
// tempo bytes 00 00 80 BE read as 0xBE800000, which is -0.25, and F6 FF reads as 65526.
TEST(PrefsRecord, FieldsAtTheirOffsetsLittleEndian) {
  const Bytes kFile = {0x02, 0xFF, 0xC8, 0x07, 0x10, 0xFF, 0xAB, 0xCD,
                       0x00, 0x00, 0x80, 0xBE, 0xF6, 0xFF, 0x12, 0x34};
  const TPrefsRecord r = DecodePrefs(kFile);
  EXPECT_EQ(r.active, 2);
  EXPECT_EQ(r.outIndex, 255);
  EXPECT_EQ(r.outChan, 200);
  EXPECT_EQ(r.inIndex, 7);
  EXPECT_EQ(r.inChan, 16);
  EXPECT_EQ(r.dump, 255);
  EXPECT_EQ(r.gap1, (std::array<std::uint8_t, 2>{0xAB, 0xCD}));
  EXPECT_EQ(r.tempo, -0.25f);
  EXPECT_EQ(r.delayMs, 65526);
  EXPECT_EQ(r.gap2, (std::array<std::uint8_t, 2>{0x12, 0x34}));
}

TEST(PrefsRecord, TempoBitForBit) {
  TPrefsRecord r;
  r.tempo = std::bit_cast<float>(std::uint32_t{0x7FC12345});  // a NaN with a payload
  const Bytes bytes = EncodePrefs(r);
  EXPECT_EQ(bytes[8], 0x45);
  EXPECT_EQ(bytes[9], 0x23);
  EXPECT_EQ(bytes[10], 0xC1);
  EXPECT_EQ(bytes[11], 0x7F);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(DecodePrefs(bytes).tempo), 0x7FC12345u);
}

// Negative values wrap in two's complement, so -10 is stored as 65536 - 10 = 65526. Larger ones
// lose their upper bits: 70000 keeps 4464 (0x1170) in 16 bits and 0x70 in eight.
TEST(PrefsRecord, LowBitsOfControlValues) {
  struct Case {
    std::int32_t value;
    std::uint8_t low8;
    std::uint16_t low16;
  };
  constexpr Case kCases[] = {
      {-1, 255, 65535},   // no list item chosen
      {-10, 246, 65526},  // a correction time of -10 ms
      {65536 + 4464, 0x70, 4464}, {200, 200, 200}, {0, 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Low8(c.value), c.low8) << c.value;
    EXPECT_EQ(Low16(c.value), c.low16) << c.value;
  }
}

}  // namespace
}  // namespace velmaro
