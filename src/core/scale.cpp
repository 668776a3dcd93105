#include "core/scale.h"

#include <algorithm>
#include <cstddef>

namespace velmaro {
namespace {

constexpr std::array<std::uint16_t, 128> MakeScale() {
  std::array<std::uint16_t, 128> scale{};
  // Integer division floors here because every operand is non-negative.
  for (std::size_t i = 0; i < scale.size(); ++i) scale[i] = static_cast<std::uint16_t>(16 + i * 496 / 127);
  return scale;
}

}  // namespace

const std::array<std::uint16_t, 128> bpmScale = MakeScale();

std::uint16_t ScaleValue(std::int32_t index) {
  return bpmScale[static_cast<std::size_t>(std::clamp<std::int32_t>(index, 0, 127))];
}

std::uint8_t ScaleIndex(std::int64_t tempo) {
  // The table rises strictly, so "the last entry <= tempo" is the one just before the first entry above it.
  const auto firstAbove = std::upper_bound(bpmScale.begin(), bpmScale.end(), tempo,
                                           [](std::int64_t t, std::uint16_t entry) { return t < entry; });
  if (firstAbove == bpmScale.begin()) return 0;
  return static_cast<std::uint8_t>(firstAbove - bpmScale.begin() - 1);
}

}  // namespace velmaro
