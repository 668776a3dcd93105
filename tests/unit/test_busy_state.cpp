// The busy state's table: every transition of pause and the corrections, from each state.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string_view>

#include "core/busy_state.h"

namespace velmaro {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// BusyState's own namespace, outside the unnamed one below.
void PrintTo(const BusyState& s, std::ostream* os) {
  *os << "{" << (s.busy ? "busy" : "running") << ", bpm " << s.bpm << ", saved " << s.savedBpm
      << (s.held ? " held" : "") << ", carry " << s.bpmCarry << ", timer " << (s.timerOn ? "on " : "off ")
      << s.timerInterval << "}";
}

namespace {

// Nonzero so that a transition which kept it would differ from the expected states, whose carry is
// 0.
constexpr float kCarry = 7;  // left by the transmitter; every transition drops it

// The fields not named here keep BusyState's defaults, as in the two helpers below.
BusyState Running(float bpm, std::uint32_t interval = 100, float carry = 0) {
  return {.busy = false, .bpm = bpm, .bpmCarry = carry, .timerInterval = interval};
}
// A pause holds the tempo in savedBpm with no timer running; bpm is what is sent meanwhile, 0
// unless the field was changed.
BusyState Paused(float bpm, float saved, std::uint32_t interval = 100, float carry = 0) {
  return {.busy = true,
          .bpm = bpm,
          .savedBpm = saved,
          .held = true,
          .bpmCarry = carry,
          .timerInterval = interval};
}
// Differs from Paused only in timerOn: a correction is a busy state that the timer will end.
BusyState Correcting(float bpm, float saved, std::uint32_t interval, float carry = 0) {
  return {.busy = true,
          .bpm = bpm,
          .savedBpm = saved,
          .held = true,
          .bpmCarry = carry,
          .timerOn = true,
          .timerInterval = interval};
}

enum class Event { PauseButton, Start, TimerFires };

TEST(BusyState, TransitionTable) {
  // One row is one transition: the state before, the event, then the state and button caption
  // expected after it. Rows for the other two events put 0 in tempo and duration, which the loop
  // does not read for them.
  struct Case {
    const char* why;
    BusyState from;
    Event event;
    float tempo = 0;             // Start only
    std::uint32_t duration = 0;  // Start only
    BusyState to;
    std::string_view caption;
  };
  // Start always holds the bpm in force, not an older held one: from Correcting(110, 120) a start
  // at 55 gives Correcting(55, 110), so 120 is forgotten. Pause and the timer go the other way and
  // bring savedBpm back, so Correcting(110, 120) ends as Running(120).
  const Case kCases[] = {
      {"running, pause: the tempo is held and 0 sent", Running(120, 100, kCarry), Event::PauseButton, 0, 0,
       Paused(0, 120), "CONT!"},
      {"paused, continue: the held tempo comes back", Paused(0, 120, 100, kCarry), Event::PauseButton, 0, 0,
       Running(120), "PAUSE"},
      {"paused after a tempo change: continuing drops the change", Paused(90, 120), Event::PauseButton, 0, 0,
       Running(120), "PAUSE"},
      {"running, a fine delay of 100 ms", Running(120, 100, kCarry), Event::Start, 110, 100,
       Correcting(110, 120, 100), "CONT!"},
      {"running, a beat delay: the interval changes", Running(120), Event::Start, 60, 1000,
       Correcting(60, 120, 1000), "CONT!"},
      {"paused, a beat delay from a changed field replaces the held tempo", Paused(100, 120), Event::Start,
       50, 1200, Correcting(50, 100, 1200), "CONT!"},
      {"correcting, a beat delay holds the corrected tempo", Correcting(110, 120, 1000), Event::Start, 55,
       1090, Correcting(55, 110, 1090), "CONT!"},
      {"correcting, the same duration keeps the interval and the countdown", Correcting(110, 120, 1000),
       Event::Start, 55, 1000, Correcting(55, 110, 1000), "CONT!"},
      {"correcting, the timer fires", Correcting(110, 120, 100, kCarry), Event::TimerFires, 0, 0,
       Running(120), "PAUSE"},
      {"correcting, ended by hand: the countdown ends too", Correcting(110, 120, 100, kCarry),
       Event::PauseButton, 0, 0, Running(120), "PAUSE"},
      // A tempo of 0 held by a correction still counts as held.
      {"running at 0, a skip runs at its tempo", Running(0), Event::Start, 20, 100, Correcting(20, 0, 100),
       "CONT!"},
      {"the skip from 0 ends at 0", Correcting(20, 0, 100), Event::TimerFires, 0, 0, Running(0), "PAUSE"},
      {"a pause at 0 holds 0", Running(0), Event::PauseButton, 0, 0, Paused(0, 0), "CONT!"},
  };
  for (const Case& c : kCases) {
    BusyStep step{};
    switch (c.event) {
      case Event::PauseButton:
        step = PressPause(c.from);
        break;
      case Event::Start:
        step = StartCorrection(c.from, c.tempo, c.duration);
        break;
      case Event::TimerFires:
        step = EndCorrection(c.from);
        break;
    }
    // EXPECT rather than ASSERT, so one failing row does not hide the rest; the row's text tells
    // which one it was.
    EXPECT_EQ(step.state, c.to) << c.why;
    EXPECT_EQ(step.caption, c.caption) << c.why;
  }
}

TEST(PerformerTempo, TheHeldTempoWhileBusyAndTheSentOneOtherwise) {
  // 133.5 and 123.5 are exact in a float, so the plain equality checks below need no tolerance.
  const BusyState running{.bpm = 133.5f};
  const BusyState paused = PressPause(running).state;
  const BusyState correcting = StartCorrection(running, 123.5f, 100).state;
  // Paused from a default state, to show that a held tempo of 0 is returned as such.
  const BusyState pausedAtZero = PressPause(BusyState{}).state;
  EXPECT_EQ(PerformerTempo(running), 133.5f);
  EXPECT_EQ(PerformerTempo(paused), 133.5f);
  EXPECT_EQ(PerformerTempo(correcting), 133.5f);
  // Once the correction has ended nothing is held, and the same value now comes from bpm itself.
  EXPECT_EQ(PerformerTempo(EndCorrection(correcting).state), 133.5f);
  EXPECT_EQ(PerformerTempo(pausedAtZero), 0.0f);
  // The field changed during a pause: the music runs at it now, but continuing drops it.
  BusyState changedDuringPause = paused;
  // Only bpm moves to 140 while savedBpm stays at 133.5. Both checks below therefore expect 133.5:
  // the reported tempo must be the one that continuing brings back.
  changedDuringPause.bpm = 140;
  EXPECT_EQ(PerformerTempo(changedDuringPause), 133.5f);
  EXPECT_EQ(PressPause(changedDuringPause).state.bpm, PerformerTempo(changedDuringPause));
}

}  // namespace
}  // namespace velmaro
