#pragma once
// The hand-over between the system's MIDI thread (producer) and the UI thread (consumer).
//
// append() runs on the MIDI thread: it filters, copies and never allocates or blocks.
// pending(), take() and clear() run on the UI thread.
//
// System-exclusive data goes into a fixed pool of buffers; the queued event only names its buffer.
// A second ring carries free buffer numbers back from the UI thread to the MIDI thread, so the pool
// needs no lock either. take() copies the bytes into the event and hands the buffer back at once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/midi_message.h"
#include "midi/midi_event.h"
#include "midi/spsc_ring.h"

namespace velmaro {

class MidiInputQueue {
 public:
  static constexpr std::size_t Capacity = 1024;
  static constexpr std::size_t SysexBufferCount = 16;
  static constexpr std::size_t SysexBufferSize = 4096;

  MidiInputQueue() : sysex_(std::make_unique<SysexPool>()) { resetPool(); }

  struct Appended {
    std::size_t queued = 0;   // events queued
    std::size_t dropped = 0;  // events lost for want of room: a full queue or no free sysex buffer
    friend bool operator==(const Appended&, const Appended&) = default;
  };

  // MIDI thread. Queues the message as zero or more events.
  // Filtered out, and not counted as dropped: timing clock (0xF8), active sensing (0xFE), empty
  // messages and messages that do not start with a status byte.
  Appended append(const std::uint8_t* bytes, std::size_t size, std::uint32_t timeMs) noexcept {
    if (size == 0 || !IsStatusByte(bytes[0]) || bytes[0] == kTimingClock || bytes[0] == kActiveSensing)
      return {};
    if (bytes[0] != kSysExStart) {
      Slot slot{bytes[0],
                size > 1 ? bytes[1] : std::uint8_t{0},
                size > 2 ? bytes[2] : std::uint8_t{0},
                timeMs,
                kNoBuffer,
                0};
      return events_.tryPush(slot) ? Appended{1, 0} : Appended{0, 1};
    }
    const std::size_t chunks = (size + SysexBufferSize - 1) / SysexBufferSize;
    std::size_t queued = 0;
    for (std::size_t offset = 0; offset < size; offset += SysexBufferSize) {
      if (events_.size() >= Capacity) break;  // only this thread adds, so the room cannot shrink
      std::uint8_t buffer;
      if (!freeBuffers_.tryPop(buffer)) break;
      const std::size_t length = std::min(SysexBufferSize, size - offset);
      std::memcpy(sysex_->bytes[buffer], bytes + offset, length);
      events_.tryPush(Slot{kSysExStart, 0, 0, timeMs, buffer, static_cast<std::uint16_t>(length)});
      ++queued;
    }
    return {queued, chunks - queued};
  }

  // UI thread.
  std::size_t pending() const noexcept { return events_.size(); }

  // UI thread. Moves the oldest event into `out`; false when there is none.
  bool take(TMyMidiEvent& out) {
    Slot slot;
    if (!events_.tryPop(slot)) return false;
    out.StatusByte = slot.status;
    out.DataByte1 = slot.data1;
    out.DataByte2 = slot.data2;
    out.Time = slot.timeMs;
    out.Sysex.clear();
    if (slot.buffer != kNoBuffer) {
      const std::uint8_t* data = sysex_->bytes[slot.buffer];
      out.Sysex.assign(data, data + slot.length);
      freeBuffers_.tryPush(slot.buffer);
    }
    return true;
  }

  // UI thread, only while no producer runs (the input is closed): discards every pending event
  // and gives all buffers back to the pool.
  void clear() noexcept {
    events_.clear();
    freeBuffers_.clear();
    resetPool();
  }

 private:
  static constexpr std::uint8_t kNoBuffer = 0xFF;
  struct Slot {
    std::uint8_t status, data1, data2;
    std::uint32_t timeMs;
    std::uint8_t buffer;   // pool index, or kNoBuffer for a short message
    std::uint16_t length;  // bytes in the buffer
  };
  struct SysexPool {
    std::uint8_t bytes[SysexBufferCount][SysexBufferSize];
  };

  void resetPool() noexcept {
    for (std::size_t i = 0; i < SysexBufferCount; ++i) freeBuffers_.tryPush(static_cast<std::uint8_t>(i));
  }

  SpscRing<Slot, Capacity> events_;
  SpscRing<std::uint8_t, SysexBufferCount> freeBuffers_;  // consumer -> producer
  std::unique_ptr<SysexPool> sysex_;
};

}  // namespace velmaro
