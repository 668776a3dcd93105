#pragma once
// Length on the wire of a short MIDI message, from its status byte (MIDI 1.0).

#include <cstddef>
#include <cstdint>

namespace velmaro {

// 0 for bytes that cannot start a short message: data bytes (< 0x80), which would need a running
// status that a freshly opened port does not have, and the system-exclusive frame bytes 0xF0/0xF7.
constexpr std::size_t shortMessageLength(std::uint8_t status) {
  if (status < 0x80) return 0;
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;  // program change, channel pressure: 2
  switch (status) {
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 2;
    case 0xF2:  // song position pointer
      return 3;
    case 0xF0:
    case 0xF7:
      return 0;
    default:  // tune request and the real-time messages
      return 1;
  }
}

}  // namespace velmaro
