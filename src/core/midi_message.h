#pragma once
// The MIDI 1.0 short message in one place: the kinds of message, channels, how a status byte is
// formed and read, and how long a message is on the wire. Everything else speaks in these terms
// instead of doing arithmetic on status bytes.
//
// A status byte carries the message kind in its high four bits and, for channel messages, the
// channel in its low four. Channels are counted 1..16 by people and 0..15 on the wire, so channel
// 1 is 0 in the status byte: Channel keeps the people's number and converts only here.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmaro {

enum class StatusKind : std::uint8_t {
  NoteOff = 0x80,
  NoteOn = 0x90,
  PolyPressure = 0xA0,
  ControlChange = 0xB0,
  ProgramChange = 0xC0,
  ChannelPressure = 0xD0,
  PitchBend = 0xE0,
  System = 0xF0,  // the low four bits name the system message, not a channel
};

// The system status bytes that the program treats on their own.
inline constexpr std::uint8_t kSysExStart = 0xF0;
inline constexpr std::uint8_t kSysExEnd = 0xF7;
inline constexpr std::uint8_t kTimingClock = 0xF8;
// The clock's transport: a sequence starts from its beginning, continues where it stopped, stops.
inline constexpr std::uint8_t kClockStart = 0xFA;
inline constexpr std::uint8_t kClockContinue = 0xFB;
inline constexpr std::uint8_t kClockStop = 0xFC;
inline constexpr std::uint8_t kActiveSensing = 0xFE;

// A channel, 1..16. Made from any number it is held within 1..16, so that a half-typed channel
// field never turns a status byte into another kind of message.
class Channel {
 public:
  constexpr explicit Channel(int number) : number_(static_cast<std::uint8_t>(std::clamp(number, 1, 16))) {}
  constexpr int number() const { return number_; }
  // The low four bits of the status byte.
  constexpr std::uint8_t wireBits() const { return static_cast<std::uint8_t>(number_ - 1); }
  friend constexpr bool operator==(Channel, Channel) = default;

 private:
  std::uint8_t number_;
};

struct ShortMessage {
  std::uint8_t status;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  friend constexpr bool operator==(const ShortMessage&, const ShortMessage&) = default;
};

// --- Building ---

constexpr std::uint8_t StatusByte(StatusKind kind, Channel channel) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | channel.wireBits());
}

// Data bytes keep their low seven bits: a data byte with the high bit set would read as a status.
constexpr std::uint8_t DataByte(int value) {
  return static_cast<std::uint8_t>(value & 0x7F);
}

constexpr ShortMessage ControlChange(Channel channel, int controller, int value) {
  return {StatusByte(StatusKind::ControlChange, channel), DataByte(controller), DataByte(value)};
}

constexpr ShortMessage NoteOn(Channel channel, int note, int velocity) {
  return {StatusByte(StatusKind::NoteOn, channel), DataByte(note), DataByte(velocity)};
}

// --- Reading ---

constexpr bool IsStatusByte(std::uint8_t byte) {
  return byte >= 0x80;
}

// The kind of a status byte (for a data byte the result names no kind).
constexpr StatusKind KindOf(std::uint8_t status) {
  return static_cast<StatusKind>(status & 0xF0);
}

// The channel in the low four bits. For a system status those bits name the message instead; read
// as a channel they give 1..16 all the same.
constexpr Channel ChannelOf(std::uint8_t status) {
  return Channel((status & 0x0F) + 1);
}

// True when `status` is a message of `kind` on `channel`.
constexpr bool IsChannelMessage(std::uint8_t status, StatusKind kind, Channel channel) {
  return kind != StatusKind::System && status == StatusByte(kind, channel);
}

// The length on the wire of a short message, from its status byte. 0 for bytes that cannot start
// one: data bytes, which would need a running status that a freshly opened port does not have, and
// the system-exclusive frame bytes.
constexpr std::size_t ShortMessageLength(std::uint8_t status) {
  if (!IsStatusByte(status)) return 0;
  switch (KindOf(status)) {
    case StatusKind::ProgramChange:
    case StatusKind::ChannelPressure:
      return 2;
    case StatusKind::System:
      break;
    default:
      return 3;
  }
  switch (status) {
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 2;
    case 0xF2:  // song position pointer
      return 3;
    case kSysExStart:
    case kSysExEnd:
      return 0;
    default:  // tune request and the real-time messages
      return 1;
  }
}

}  // namespace velmaro
