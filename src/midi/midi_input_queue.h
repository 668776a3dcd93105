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
#include "midi_backends/spsc_ring.h"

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

  // MIDI thread. Queues one message as the system delivered it, as zero or more events.
  // Filtered out, and not counted as dropped: timing clock (0xF8), active sensing (0xFE), and every
  // malformed short message: one that does not start with a status byte, is shorter than its
  // status byte needs, or has a data byte above 127.
  //
  // System-exclusive data may come in pieces over several messages. Its bytes are collected into
  // one buffer, which is queued as one event when the F7 arrives, when the buffer is full, or when
  // any status byte other than a real-time one ends the data unfinished (MIDI 1.0): the message
  // that ended it is then handled as usual, so a sender that never finishes its data cannot
  // silence the input. Real-time bytes may come in the middle of the data and are handled on their
  // own.
  Appended append(const std::uint8_t* bytes, std::size_t size, std::uint32_t timeMs) noexcept {
    Appended result;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t b = bytes[i];
      if (b >= kTimingClock) {  // real-time: it may come anywhere, even inside other data
        if (b == kTimingClock || b == kActiveSensing) continue;
        if (inSysex_) flushSysex(result);  // keeps the order of what came before it
        pushShort(result, b, 0, 0, timeMs);
        continue;
      }
      if (inSysex_) {
        if (!IsStatusByte(b) || b == kSysExEnd) {
          sysexByte(result, b, timeMs);
          if (b == kSysExEnd) endSysex(result);
          continue;
        }
        endSysex(result);  // ended unfinished; b starts the next message
      }
      if (b == kSysExStart) {
        inSysex_ = true;
        sysexByte(result, b, timeMs);
        continue;
      }
      // A short message: it takes the rest of what the system delivered.
      pushShortMessage(result, bytes + i, size - i, timeMs);
      break;
    }
    return result;
  }

  // UI thread.
  std::size_t pending() const noexcept { return events_.size(); }

  // UI thread. Moves the oldest event into `out`; false when there is none.
  bool take(MidiEvent& out) {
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
  // and any unfinished system-exclusive data, and gives all buffers back to the pool.
  void clear() noexcept {
    events_.clear();
    freeBuffers_.clear();
    resetPool();
    inSysex_ = false;
    sysexLost_ = false;
    sysexBuffer_ = kNoBuffer;
    sysexLength_ = 0;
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

  // The MIDI thread's side; each adds what it queued or lost to `r`.
  void pushShort(Appended& r, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                 std::uint32_t timeMs) noexcept {
    if (events_.tryPush(Slot{status, data1, data2, timeMs, kNoBuffer, 0}))
      ++r.queued;
    else
      ++r.dropped;
  }

  void pushShortMessage(Appended& r, const std::uint8_t* bytes, std::size_t size,
                        std::uint32_t timeMs) noexcept {
    const std::size_t length = ShortMessageLength(bytes[0]);
    if (length == 0 || size < length) return;
    for (std::size_t k = 1; k < length; ++k) {
      if (IsStatusByte(bytes[k])) return;  // a data byte above 127
    }
    pushShort(r, bytes[0], length >= 2 ? bytes[1] : std::uint8_t{0}, length >= 3 ? bytes[2] : std::uint8_t{0},
              timeMs);
  }

  // Adds one byte to the data being collected, queuing the buffer once it is full. Once some of
  // the data was lost (no buffer free, or no room in the queue), the rest of it goes too, counted
  // as the buffers it would have filled: a buffer that lacks its beginning would pass for data
  // that was never sent.
  void sysexByte(Appended& r, std::uint8_t b, std::uint32_t timeMs) noexcept {
    if (!sysexLost_ && sysexBuffer_ == kNoBuffer) {
      if (freeBuffers_.tryPop(sysexBuffer_)) {
        sysexLength_ = 0;
      } else {
        sysexBuffer_ = kNoBuffer;
        sysexLost_ = true;
        lostLength_ = 0;
      }
    }
    if (sysexLost_) {
      if (lostLength_ == 0 || lostLength_ == SysexBufferSize) {
        ++r.dropped;
        lostLength_ = 0;
      }
      ++lostLength_;
      return;
    }
    if (sysexLength_ == 0) sysexTimeMs_ = timeMs;
    sysex_->bytes[sysexBuffer_][sysexLength_++] = b;
    if (sysexLength_ == SysexBufferSize) flushSysex(r);
  }

  // Queues what the buffer holds. With the queue full the bytes are lost and the buffer is kept
  // for the next data.
  void flushSysex(Appended& r) noexcept {
    if (sysexBuffer_ == kNoBuffer || sysexLength_ == 0) return;
    const std::uint16_t length = sysexLength_;
    sysexLength_ = 0;
    if (!events_.tryPush(Slot{kSysExStart, 0, 0, sysexTimeMs_, sysexBuffer_, length})) {
      ++r.dropped;
      sysexLost_ = inSysex_;
      lostLength_ = SysexBufferSize;  // whatever follows would have started a buffer of its own
      return;
    }
    sysexBuffer_ = kNoBuffer;
    ++r.queued;
  }

  void endSysex(Appended& r) noexcept {
    inSysex_ = false;
    flushSysex(r);
    sysexLost_ = false;
  }

  void resetPool() noexcept {
    for (std::size_t i = 0; i < SysexBufferCount; ++i) freeBuffers_.tryPush(static_cast<std::uint8_t>(i));
  }

  SpscRing<Slot, Capacity> events_;
  // Touched only by the producer (and by clear() while there is none): the data being collected.
  bool inSysex_ = false;
  bool sysexLost_ = false;      // part of the current data could not be kept
  std::size_t lostLength_ = 0;  // bytes lost since the last buffer's worth
  std::uint8_t sysexBuffer_ = kNoBuffer;
  std::uint16_t sysexLength_ = 0;
  std::uint32_t sysexTimeMs_ = 0;
  SpscRing<std::uint8_t, SysexBufferCount> freeBuffers_;  // consumer -> producer
  std::unique_ptr<SysexPool> sysex_;
};

}  // namespace velmaro
