#pragma once

// Tap tempo: three taps, each less than 1.5 s after the one before, give the tempo of the taps; every
// further quick tap gives it again from the last two intervals (a sliding window of three taps).

#include <cstdint>
#include <optional>

namespace velmaro {

// Times in milliseconds of the latest tap and the one before; 0 means none yet.
struct TapTimes {
  std::int64_t lastTapMs = 0;
  std::int64_t prevTapMs = 0;
};

struct TapResult {
  bool chain;                  // the three taps were quick enough: the caller logs "tap"
  std::optional<float> tempo;  // the tempo to write into the tempo field, when one was found
};

// Longest interval, exclusive, that still counts as part of a chain.
inline constexpr std::int64_t kTapChainLimitMs = 1500;

// Records a tap at `nowMs` and moves the times on, whatever the outcome.
//
// `nowMs` must come from a clock that never runs backwards and whose every reading is above 0 (a value
// above 0 in prevTapMs is how two earlier taps are recognised), such as a monotonic clock plus an offset.
//
// The tempo is 60000 / the average of the last two intervals (stored as single precision), rounded to
// single precision and doubled once when below 100, so slow taps count as half beats. An average of 0 or
// less (three taps in the same millisecond) has no tempo: the chain still holds but nothing is set.
TapResult Tap(TapTimes& times, std::int64_t nowMs);

}  // namespace velmaro
