#pragma once

// The busy state shared by the pause and the timed corrections, and the four ways it moves: pause,
// continue, a correction's start and its end. Each is a pure function from one state to the next;
// the window's handlers read the state from the window's state and its correction timer, call one,
// and write the result back; the pause button only shows it in its caption.

#include <cstdint>
#include <string_view>

namespace velmaro {

struct BusyState {
  bool busy = false;     // paused or a correction running
  float bpm = 0;         // the tempo sent
  float savedBpm = 0;    // the tempo held aside; 0 while nothing is held, as the rest of the program sees it
  bool held = false;     // tells a held tempo of 0 apart from nothing held
  float bpmCarry = 0;    // the transmitter's remainder, dropped on every pass through the pause button
  bool timerOn = false;  // the end-of-correction timer: counting or not
  std::uint32_t timerInterval = 100;  // and its interval in ms; a changed interval restarts a countdown

  friend bool operator==(const BusyState&, const BusyState&) = default;
};

// The pause button's caption while busy and after the first continue (its access key is gone then).
inline constexpr char kBusyCaption[] = "CONT!";
inline constexpr char kRunningCaption[] = "PAUSE";

struct BusyStep {
  BusyState state;
  std::string_view caption;  // the pause button's new caption
};

// The pause button: pauses when running, continues when busy. A pause holds the tempo and sends 0,
// unless a correction start has just held it; continuing brings the held tempo back and also ends
// the countdown, so that a correction ended by hand can never drop the tempo later.
BusyStep PressPause(const BusyState& s);

// A correction: `tempo` for `duration` ms. The current tempo is held (whatever was held before is
// replaced), the timer gets the duration and is switched on, and the state is busy. A countdown
// already running keeps going when the duration equals its interval.
BusyStep StartCorrection(const BusyState& s, float tempo, std::uint32_t duration);

// The countdown has run out: the held tempo comes back and the timer is switched off.
BusyStep EndCorrection(const BusyState& s);

// The tempo the performer comes back to: the held one while paused or correcting (0 and a
// corrected tempo are only for the moment), else the one sent.
float PerformerTempo(const BusyState& s);

}  // namespace velmaro
