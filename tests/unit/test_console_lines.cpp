/*
 * Checks two halves of the console's MIDI handling: the choice of an action for an incoming
 * three-byte message, and the exact text of the lines that are printed. The choice depends on the
 * message, the input channel, and the busy and dump flags, and it carries a tempo step or a bend
 * change where the action needs one. Both tests run through a table with non-fatal checks, so one
 * failing row does not hide the others.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/console_lines.h"

namespace velmaro {
namespace {

// A raw MIDI message. For channel messages the high half of `s` is the kind and the low half the
// channel less one, so 0x92 is a note on for channel 3.
struct Event {
  std::uint8_t s, d1, d2;
};

TEST(ClassifyInput, DispatchRules) {
  using A = InputAction;
  struct Case {
    const char* why;
    Event e;
    // Counted from 1 and deliberately allowed outside 1..16. Added unchecked to the status base,
    // 17 would give 0x90 + 16 = 0xA0 and 0 would give 0x8F, which the last rows require not to
    // pass for notes on.
    std::uint8_t inChannel;
    // Holds back only a bend whose low byte is 0; notes and bends with a low part get the same
    // action either way.
    bool busy;
    // Decides between DumpLine and Nothing for messages the input channel's rules leave over. It
    // does not turn an Ignore into a line.
    bool dump;
    InputAction action;
    // Signed, so a step down is already negative: velocity 16 gives -1. Rows that leave it out
    // require 0, which catches a step attached to another action.
    double delta = 0;
    // The high data byte less its centre of 64, hence -64 to 63.
    int bendChange = 0;
  };
  const Case kCases[] = {
      // Notes on the input channel.
      {"note 48 steps down by velocity/16", {0x90, 48, 16}, 1, false, false, A::StepDown, -1},
      {"note 48 full velocity", {0x90, 48, 127}, 1, false, false, A::StepDown, -7.9375},
      {"note 48 softest", {0x90, 48, 1}, 1, false, false, A::StepDown, -0.0625},
      {"note 50 steps up", {0x90, 50, 8}, 1, false, false, A::StepUp, 0.5},
      {"note 49 taps, any velocity", {0x90, 49, 1}, 1, false, false, A::Tap},
      {"notes act while busy", {0x90, 50, 16}, 1, true, true, A::StepUp, 1},
      {"other note: line without dump", {0x90, 60, 100}, 1, false, false, A::NoteLine},
      {"other note: line with dump", {0x90, 60, 100}, 1, false, true, A::NoteLine},
      {"note on channel 3", {0x92, 60, 100}, 3, false, false, A::NoteLine},
      {"channel 16", {0x9F, 50, 16}, 16, false, false, A::StepUp, 1},
      // Velocity 0 does nothing at all, not even a dump.
      {"velocity 0, note 48", {0x90, 48, 0}, 1, false, true, A::Ignore},
      {"velocity 0, note 49", {0x90, 49, 0}, 1, false, true, A::Ignore},
      {"velocity 0, note 50", {0x90, 50, 0}, 1, false, true, A::Ignore},
      {"velocity 0, note 60", {0x90, 60, 0}, 1, false, true, A::Ignore},
      // Other channels and other kinds.
      {"note on another channel, dump", {0x92, 48, 100}, 1, false, true, A::DumpLine},
      {"note on another channel, no dump", {0x92, 48, 100}, 1, false, false, A::Nothing},
      {"note off, dump", {0x80, 48, 64}, 1, false, true, A::DumpLine},
      {"note off, no dump", {0x80, 48, 64}, 1, false, false, A::Nothing},
      {"MIDI start, dump", {0xFA, 0, 0}, 1, false, true, A::DumpLine},
      {"system exclusive, dump", {0xF0, 0, 0}, 1, false, true, A::DumpLine},
      // Pitch bend on the input channel.
      {"bend with low part: line only", {0xE0, 5, 64}, 1, false, false, A::BendLine},
      {"bend with low part on channel 5", {0xE4, 5, 64}, 5, false, false, A::BendLine},
      {"bend with low part while busy", {0xE0, 5, 64}, 1, true, false, A::BendLine},
      {"bend centre: a correction by 0", {0xE0, 0, 64}, 1, false, false, A::BendCorrection, 0, 0},
      {"bend bottom", {0xE0, 0, 0}, 1, false, false, A::BendCorrection, 0, -64},
      {"bend top", {0xE0, 0, 127}, 1, false, false, A::BendCorrection, 0, 63},
      {"bend while busy: silently ignored", {0xE0, 0, 0}, 1, true, true, A::Ignore},
      {"bend on another channel, dump", {0xE1, 0, 64}, 1, false, true, A::DumpLine},
      {"bend on another channel, no dump", {0xE1, 0, 64}, 1, false, false, A::Nothing},
      // A channel out of range is held within 1..16, as while the performer types into its field.
      {"channel 17 listens on 16", {0x9F, 50, 16}, 17, false, false, A::StepUp, 1},
      {"channel 17: 0xA0 is no note on", {0xA0, 60, 100}, 17, false, true, A::DumpLine},
      {"channel 17: 0xF0 is no bend", {0xF0, 0, 64}, 17, false, true, A::DumpLine},
      {"channel 0 listens on 1", {0x90, 50, 16}, 0, false, false, A::StepUp, 1},
      {"channel 0: 0x8F is no note on", {0x8F, 50, 16}, 0, false, true, A::DumpLine},
      {"channel 255 listens on 16", {0xEF, 0, 64}, 255, false, false, A::BendCorrection, 0, 0},
  };
  for (const auto& c : kCases) {
    const InputDecision d = ClassifyInput(c.e.s, c.e.d1, c.e.d2, Channel(c.inChannel), c.busy, c.dump);
    EXPECT_EQ(d.action, c.action) << c.why;
    // Exact comparison works because sixteenths have no rounding error in a double: 127 / 16 is
    // 7.9375.
    EXPECT_EQ(d.delta, c.delta) << c.why;
    EXPECT_EQ(d.bendChange, c.bendChange) << c.why;
  }
}

// NoteLine prints the status byte as it comes, so channel 3 shows as 146, whereas DumpLine splits
// it: 177 becomes kind 176 and channel 1 + 1 = 2. BendLine is given no status, so its 224 stays
// the same whatever the channel.
TEST(ConsoleLines, ExactTexts) {
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case kCases[] = {
      {NoteLine(144, 60, 100), "144 = NOTE #60, vol=100"},
      {NoteLine(146, 60, 100), "146 = NOTE #60, vol=100"},
      {NoteLine(144, 0, 1), "144 = NOTE #0, vol=1"},
      {BendLine(5, 64), "224:5 = 64"},
      {BendLine(127, 0), "224:127 = 0"},
      {BendCorrectionLine(-12), "BPM skip/stop -12"},
      {BendCorrectionLine(0), "BPM skip/stop 0"},
      {BendCorrectionLine(-64), "BPM skip/stop -64"},
      {BendCorrectionLine(63), "BPM skip/stop 63"},
      {DumpLine(177, 7, 100), "176 [chn 2] = 7, 100"},
      {DumpLine(0x80, 48, 64), "128 [chn 1] = 48, 64"},
      {DumpLine(0xE1, 0, 64), "224 [chn 2] = 0, 64"},
      {DumpLine(0xFA, 0, 0), "240 [chn 11] = 0, 0"},  // system messages read as channel messages
      {DumpLine(0xF0, 0, 0), "240 [chn 1] = 0, 0"},
      {DumpLine(0xFF, 127, 127), "240 [chn 16] = 127, 127"},
      {SelectionLine("USB MIDI Keyboard"), "[USB MIDI Keyboard] opened."},
      {SelectionLine(""), "[] opened."},
      {SearchingPrefsLine("/opt/velmaro/Velmaro.prefs"), "searching for prefs /opt/velmaro/Velmaro.prefs..."},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.line, c.expected);
}

}  // namespace
}  // namespace velmaro
