// The MIDI vocabulary: status bytes formed and read back, channels held in range, message lengths.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "core/midi_message.h"

namespace velmaro {
namespace {

// The value is clamped first and the wire bits are one less than the result, so 17 becomes channel
// 16 and goes out as 15. Subtracting before clamping would overflow for INT_MIN.
TEST(Channel, HeldWithinOneToSixteenAndOneLessOnTheWire) {
  struct Case {
    int value;
    int number;
    std::uint8_t wire;
  };
  constexpr Case kCases[] = {{INT_MIN, 1, 0}, {-5, 1, 0},   {0, 1, 0},     {1, 1, 0},        {7, 7, 6},
                             {16, 16, 15},    {17, 16, 15}, {200, 16, 15}, {INT_MAX, 16, 15}};
  for (const auto& c : kCases) {
    EXPECT_EQ(Channel(c.value).number(), c.number) << c.value;
    EXPECT_EQ(Channel(c.value).wireBits(), c.wire) << c.value;
  }
}

// The status is the kind in the upper four bits with the channel's wire bits below: 0x90 and
// channel 3 make 0x92. An unclamped 17 would add 16 to 0xB0 and give 0xC0, a program change. Data
// bytes are masked rather than clamped, so 129 becomes 1, not 127.
TEST(ShortMessage, BuildersFormTheStatusFromKindAndChannel) {
  struct Case {
    const char* why;
    ShortMessage built;
    ShortMessage expected;
  };
  const Case kCases[] = {
      {"tempo on channel 1", ControlChange(Channel(1), 1, 34), {0xB0, 1, 34}},
      {"channel 16", ControlChange(Channel(16), 1, 127), {0xBF, 1, 127}},
      {"a channel out of range never changes the kind", ControlChange(Channel(17), 1, 0), {0xBF, 1, 0}},
      {"channel 0 reads as 1", ControlChange(Channel(0), 1, 0), {0xB0, 1, 0}},
      {"data keep their low seven bits", ControlChange(Channel(1), 129, 255), {0xB0, 1, 127}},
      {"note on", NoteOn(Channel(3), 50, 32), {0x92, 50, 32}},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.built, c.expected) << c.why;
}

// The reverse of the builders: the upper four bits give the kind, the lower four plus one the
// channel, so 0xD9 is channel pressure on 9 + 1 = 10.
TEST(ShortMessage, ClassifiersReadKindAndChannelBack) {
  struct Case {
    std::uint8_t status;
    StatusKind kind;
    int channel;
  };
  constexpr Case kCases[] = {
      {0x80, StatusKind::NoteOff, 1},       {0x9F, StatusKind::NoteOn, 16},
      {0xA4, StatusKind::PolyPressure, 5},  {0xB1, StatusKind::ControlChange, 2},
      {0xC0, StatusKind::ProgramChange, 1}, {0xD9, StatusKind::ChannelPressure, 10},
      {0xE0, StatusKind::PitchBend, 1},     {0xF0, StatusKind::System, 1},
      {0xFA, StatusKind::System, 11},  // a system message's low bits read as a channel all the same
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(KindOf(c.status), c.kind) << int(c.status);
    EXPECT_EQ(ChannelOf(c.status).number(), c.channel) << int(c.status);
    EXPECT_TRUE(IsStatusByte(c.status));
  }
  // 0x7F is the highest data byte; a status byte has its top bit set.
  EXPECT_FALSE(IsStatusByte(0x7F));

  EXPECT_TRUE(IsChannelMessage(0x92, StatusKind::NoteOn, Channel(3)));
  EXPECT_FALSE(IsChannelMessage(0x92, StatusKind::NoteOn, Channel(2)));
  EXPECT_FALSE(IsChannelMessage(0x82, StatusKind::NoteOn, Channel(3)));
  // Comparing kind and channel alone would accept this one, since the low bits of 0xF0 read as
  // channel 1. System messages therefore have to be turned away explicitly.
  EXPECT_FALSE(IsChannelMessage(0xF0, StatusKind::System, Channel(1)));  // no channel to match
}

// The length counts the status byte itself. Zero means that no short message starts here, which
// covers data bytes as well as the system-exclusive start and end. Below 0xF0 the kind decides
// whatever the channel; system messages differ one by one.
TEST(ShortMessage, LengthOnTheWireFollowsTheStatus) {
  struct Case {
    std::uint8_t status;
    std::size_t length;
  };
  constexpr Case kCases[] = {
      {0x00, 0}, {0x7F, 0},  // data bytes start nothing
      {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB0, 3}, {0xE0, 3},
      {0xC0, 2}, {0xCF, 2}, {0xD0, 2},  // program change, channel pressure
      {0xF0, 0}, {0xF7, 0},             // system-exclusive frame
      {0xF1, 2}, {0xF3, 2}, {0xF2, 3},  // quarter frame, song select, song position
      {0xF6, 1}, {0xF8, 1}, {0xFA, 1}, {0xFE, 1}, {0xFF, 1},
  };
  for (const auto& c : kCases) EXPECT_EQ(ShortMessageLength(c.status), c.length) << int(c.status);
}

}  // namespace
}  // namespace velmaro
