/*
 * Sends the scale tempo at or below bpm plus carry and returns the shortfall: 120 sends 117, 121,
 * 121, 121, averaging 120.
 */
#include "core/tick.h"

#include "core/rounding.h"
#include "core/scale.h"

namespace velmaro {

TickResult Tick(float bpm, float carry) {
  const float t = ToSingle(static_cast<double>(bpm) + static_cast<double>(carry));
  const std::int64_t n = NearestEvenInt64Clamped(t);
  const std::uint8_t i = ScaleIndex(n);
  const std::uint16_t v = ScaleValue(i);
  return {i, ToSingle(static_cast<double>(t) - v)};
}

}  // namespace velmaro
