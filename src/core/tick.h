#pragma once

// One tick of the 50 ms transmitter: which controller value to send for the wanted tempo, and the
// rounding remainder to carry into the next tick so the tempos sent average out to the wanted one.

#include <cstdint>

namespace velmaro {

// The tracker takes its tempo from this controller, one Control Change a tick.
inline constexpr int kTempoController = 1;

struct TickResult {
  std::uint8_t value;  // controller value 0..127 to send
  float carry;         // the new bpmCarry, in BPM: how far the tempos sent so far fall short of the wanted
};

// `bpm` is the wanted tempo and `carry` the remainder left by the previous tick (0 after a tempo change).
// The working tempo t = bpm + carry is stored in single precision, rounded to whole BPM (halves to even),
// and the highest scale tempo not above it is sent; the new carry is t minus that scale tempo.
// Infinite, NaN or huge tempos are held at the scale's ends (NaN counts as 0) instead of overflowing.
TickResult Tick(float bpm, float carry);

}  // namespace velmaro
