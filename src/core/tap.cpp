#include "core/tap.h"

#include <limits>

#include "core/rounding.h"

namespace velmaro {
namespace {

// later - earlier < kTapChainLimitMs, exactly and without overflow for any two readings.
bool QuickAfter(std::int64_t later, std::int64_t earlier) {
  if (earlier > std::numeric_limits<std::int64_t>::max() - kTapChainLimitMs) return true;
  return later < earlier + kTapChainLimitMs;
}

}  // namespace

TapResult Tap(TapTimes& times, std::int64_t nowMs) {
  TapResult result{false, std::nullopt};
  if (QuickAfter(nowMs, times.lastTapMs) && QuickAfter(times.lastTapMs, times.prevTapMs) &&
      times.prevTapMs > 0) {
    result.chain = true;
    // The two intervals add up to the span of the last three taps; halving it is exact for any span of
    // realistic size (readings below 2^53 convert to double exactly).
    const double span = static_cast<double>(nowMs) - static_cast<double>(times.prevTapMs);
    const float average = ToSingle(span / 2);
    if (average > 0) {
      float tempo = ToSingle(60000.0 / average);
      if (tempo < 100) tempo = ToSingle(static_cast<double>(tempo) * 2);
      result.tempo = tempo;
    }
  }
  times.prevTapMs = times.lastTapMs;
  times.lastTapMs = nowMs;
  return result;
}

}  // namespace velmaro
