#pragma once
// One received MIDI message as the input component hands it to the program.

#include <cstdint>
#include <vector>

struct MidiEvent {
  std::uint8_t StatusByte = 0;
  std::uint8_t DataByte1 = 0;
  std::uint8_t DataByte2 = 0;
  std::uint32_t Time = 0;           // milliseconds since StartInput
  std::vector<std::uint8_t> Sysex;  // system-exclusive input only: the bytes of one buffer
};
