#pragma once

// The arithmetic of the timed corrections: the fine delay and skip, and the four beat delays.

#include <cstdint>

namespace velmaro {

// Fine corrections: "|<" (delay) slows down by 10 BPM, ">|" (skip) speeds up by 20: not the same
// amount both ways.
inline constexpr double kSlowDownOffset = -10;
inline constexpr double kSpeedUpOffset = +20;

// The tempo during a correction that moves `bpm` by `offset` BPM, stored in single precision.
float CorrectedTempo(float bpm, double offset);

// The duration of a fine correction in milliseconds, from the correction-time spin's signed value read
// as unsigned: -10 asks for 2^32 - 10 ms (about 49.7 days).
std::uint32_t CorrectionDuration(std::int32_t spinValue);

// A beat delay: the tempo drops to bpm / tempoDivisor for `beats` beat lengths.
struct BeatDelayButton {
  int beats;
  int tempoDivisor;
};

// The four buttons, captioned "1/2", "1", "2" and "4", each named by the delay its hint promises:
// about half a beat, one beat, two beats and one measure. "4" is the only one that quarters the
// tempo, and it lasts four beats like "2": the music falls behind by about three beats.
inline constexpr BeatDelayButton kHalfBeatDelay = {1, 2};
inline constexpr BeatDelayButton kOneBeatDelay = {2, 2};
inline constexpr BeatDelayButton kTwoBeatDelay = {4, 2};
inline constexpr BeatDelayButton kMeasureDelay = {4, 4};

struct BeatDelay {
  bool act;                // false: the button does nothing
  float tempo;             // BPM during the delay
  std::uint32_t duration;  // milliseconds
};

// The beat length B is 60000 / bpm ms rounded to whole ms (halves to even), of which the low 32 bits
// count; the duration is beats * B modulo 2^32. At tempo 0 nothing happens. A B that does not fit a signed
// 64-bit integer (a tempo below about 6.5e-15 BPM, reached only by dividing again and again; or NaN)
// also does nothing: there is no meaningful beat to wait for.
BeatDelay ComputeBeatDelay(float bpm, int beats, int tempoDivisor);

}  // namespace velmaro
