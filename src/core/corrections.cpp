#include "core/corrections.h"

#include "core/rounding.h"

namespace velmaro {

float CorrectedTempo(float bpm, double offset) {
  return ToSingle(static_cast<double>(bpm) + offset);
}

std::uint32_t CorrectionDuration(std::int32_t spinValue) {
  return static_cast<std::uint32_t>(spinValue);
}

BeatDelay ComputeBeatDelay(float bpm, int beats, int tempoDivisor) {
  if (bpm == 0) return {false, 0, 0};  // also keeps 60000 / bpm from dividing by zero
  const auto beat = NearestEvenInt64(60000.0 / static_cast<double>(bpm));
  if (!beat) return {false, 0, 0};
  // Unsigned arithmetic wraps modulo 2^32 as the duration's 32 bits do.
  const auto duration = static_cast<std::uint32_t>(beats) * static_cast<std::uint32_t>(*beat);
  return {true, ToSingle(static_cast<double>(bpm) / tempoDivisor), duration};
}

}  // namespace velmaro
