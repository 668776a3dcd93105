#pragma once

// The 16-byte settings record of the preferences file, and its exact byte layout. Multi-byte fields are
// little-endian on every host; the two gaps are carried through unchanged so that a record loaded and
// saved again keeps whatever bytes the file held there.

#include <array>
#include <cstdint>
#include <span>

namespace velmaro {

struct TPrefsRecord {
  std::uint8_t active = 0;             // offset 0: transmitter on when not 0
  std::uint8_t outIndex = 0;           // offset 1: chosen output device, 255 for none
  std::uint8_t outChan = 0;            // offset 2: output channel
  std::uint8_t inIndex = 0;            // offset 3: chosen input device, 255 for none
  std::uint8_t inChan = 0;             // offset 4: input channel
  std::uint8_t dump = 0;               // offset 5: echo MIDI input when not 0
  std::array<std::uint8_t, 2> gap1{};  // offset 6: never set by the program
  float tempo = 0;                     // offset 8: bpm, IEEE 754 single precision, bit for bit
  std::uint16_t delayMs = 0;           // offset 12: correction time in ms
  std::array<std::uint8_t, 2> gap2{};  // offset 14: never set by the program

  friend bool operator==(const TPrefsRecord&, const TPrefsRecord&) = default;
};

inline constexpr std::size_t kPrefsRecordSize = 16;

std::array<std::uint8_t, kPrefsRecordSize> EncodePrefs(const TPrefsRecord& record);
TPrefsRecord DecodePrefs(std::span<const std::uint8_t, kPrefsRecordSize> bytes);

// Filling the record from the controls keeps only the low bits: a list index of -1 (nothing chosen)
// is stored as 255, a correction time of -10 ms as 65526.
constexpr std::uint8_t Low8(std::int32_t value) {
  return static_cast<std::uint8_t>(value);
}
constexpr std::uint16_t Low16(std::int32_t value) {
  return static_cast<std::uint16_t>(value);
}

}  // namespace velmaro
