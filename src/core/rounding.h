#pragma once

// Rounding between the stored single-precision tempos, the double-precision arithmetic between stores,
// and whole numbers. Rounding to whole numbers is to the nearest, halves to the even neighbour, which is
// what std::nearbyint does under the default rounding mode (std::round would send halves away from zero).

#include <cstdint>
#include <limits>
#include <optional>

namespace velmaro {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "tempos rely on IEEE 754 single and double precision");

// A value as it is stored: rounded to single precision, to nearest with ties to even. IEEE 754 makes a
// magnitude beyond the single range an infinity rather than undefined behaviour.
inline float ToSingle(double value) {
  return static_cast<float>(value);
}

// `value` rounded to the nearest whole number (halves to even), or nothing when that number is not finite
// or does not fit a signed 64-bit integer.
std::optional<std::int64_t> NearestEvenInt64(double value);

// As NearestEvenInt64, but held within the signed 64-bit range: infinities and huge magnitudes give the
// nearer limit, NaN gives 0. Never undefined, whatever the input.
std::int64_t NearestEvenInt64Clamped(double value);

}  // namespace velmaro
