#pragma once

// The receiving tracker's fixed tempo scale: controller value i (0..127) makes it play at bpmScale[i] BPM.

#include <array>
#include <cstdint>

namespace velmaro {

// Entry i is 16 + floor(i * 496 / 127): strictly rising from 16 to 512 BPM, steps of 3 or 4 BPM.
extern const std::array<std::uint16_t, 128> bpmScale;

// The tempo for a controller value; values below 0 count as 0, above 127 as 127.
std::uint16_t ScaleValue(std::int32_t index);

// The highest controller value whose tempo does not exceed `tempo` (whole BPM); 0 when the tempo is
// below the scale's 16 BPM, 127 from 512 BPM up.
std::uint8_t ScaleIndex(std::int64_t tempo);

}  // namespace velmaro
