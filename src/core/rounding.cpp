#include "core/rounding.h"

#include <cmath>

namespace velmaro {
namespace {

// 2^63 is exact in double; every double strictly below it and at or above -2^63 converts without overflow.
constexpr double kTwoPow63 = 9223372036854775808.0;

}  // namespace

std::optional<std::int64_t> NearestEvenInt64(double value) {
  const double rounded = std::nearbyint(value);
  if (!(rounded >= -kTwoPow63 && rounded < kTwoPow63)) return std::nullopt;  // also rejects NaN
  return static_cast<std::int64_t>(rounded);
}

std::int64_t NearestEvenInt64Clamped(double value) {
  if (std::isnan(value)) return 0;
  if (const auto whole = NearestEvenInt64(value)) return *whole;
  return value > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace velmaro
