/*
 * Converts the settings record to and from its file bytes, one field at a time, so neither struct
 * padding nor host byte order reaches the file. The two functions mirror each other: a changed
 * offset must change in both.
 */
#include "core/prefs_record.h"

#include <bit>

namespace velmaro {

std::array<std::uint8_t, kPrefsRecordSize> EncodePrefs(const TPrefsRecord& record) {
  // Shifts need an integer, and bit_cast keeps the exact pattern: 120.0 is 0x42F00000, stored as
  // 00 00 F0 42.
  const auto tempoBits = std::bit_cast<std::uint32_t>(record.tempo);
  return {
      record.active,
      record.outIndex,
      record.outChan,
      record.inIndex,
      record.inChan,
      record.dump,
      record.gap1[0],
      record.gap1[1],
      static_cast<std::uint8_t>(tempoBits),
      static_cast<std::uint8_t>(tempoBits >> 8),
      static_cast<std::uint8_t>(tempoBits >> 16),
      static_cast<std::uint8_t>(tempoBits >> 24),
      static_cast<std::uint8_t>(record.delayMs),
      static_cast<std::uint8_t>(record.delayMs >> 8),
      record.gap2[0],
      record.gap2[1],
  };
}

TPrefsRecord DecodePrefs(std::span<const std::uint8_t, kPrefsRecordSize> bytes) {
  TPrefsRecord record;
  record.active = bytes[0];
  record.outIndex = bytes[1];
  record.outChan = bytes[2];
  record.inIndex = bytes[3];
  record.inChan = bytes[4];
  record.dump = bytes[5];
  record.gap1 = {bytes[6], bytes[7]};
  // Widened to unsigned before shifting, since a promoted int shifted by 24 could reach the sign
  // bit.
  const std::uint32_t tempoBits =
      static_cast<std::uint32_t>(bytes[8]) | static_cast<std::uint32_t>(bytes[9]) << 8 |
      static_cast<std::uint32_t>(bytes[10]) << 16 | static_cast<std::uint32_t>(bytes[11]) << 24;
  record.tempo = std::bit_cast<float>(tempoBits);
  // Low byte first: 246 and 255 give 65526.
  record.delayMs = static_cast<std::uint16_t>(bytes[12] | bytes[13] << 8);
  record.gap2 = {bytes[14], bytes[15]};
  return record;
}

}  // namespace velmaro
