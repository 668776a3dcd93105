// A MIDI output port of our own on the program's JACK client, fed through a lock-free ring from the
// UI thread.
//
// The messages go out on a grid of 50 ms of frames: each one exactly one grid step after the one
// before it, whatever the UI thread's lateness, so that the receiver sees the transmitter's ticks
// evenly spaced to the frame. A message is due one grid step (the latency) after it was queued
// when it starts a grid; the grid then runs on by itself while messages keep coming. A message
// whose grid point has passed (its cycle was skipped, or the UI thread was very late) goes out at
// the start of the next cycle and is counted late; the grid goes on. A grid that has had nothing
// to send for more than a step ends, and the next message starts a new one. The UI thread's timer
// and the server's frame clock may drift apart; the grid follows the timer by one frame a step
// when the waiting time stays off its mark, and starts afresh when a message would wait more than
// a tick and a quarter, so the latency stays at about one tick.
//
// RtMidi's JACK output frees its ring before it closes its client, so a cycle still running then
// reads freed memory; closing a device must never crash the program, so the output goes straight to
// libjack and leaves the cycle before its ring goes.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/transmitter.h"
#include "midi_backends/jack_client.h"
#include "midi_backends/spsc_ring.h"

namespace velmaro {

class JackOutputPort final : public JackCycleUser {
 public:
  // The queue is allocated (and zeroed, so every page of it is touched before the process thread
  // first writes to it) here; the JACK port is registered and attached by the client's set-up
  // thread (JackClient::setUp).
  JackOutputPort();
  JackOutputPort(const JackOutputPort&) = delete;
  JackOutputPort& operator=(const JackOutputPort&) = delete;

  // Queues one short message for its grid point; `now` is the frame time at which it is queued.
  // Messages longer than kMaxMessage bytes are refused; a message that finds the queue full (the
  // process thread has stopped taking them) is dropped and counted. False for either.
  bool send(const std::uint8_t* bytes, std::size_t size, jack_nframes_t now);
  // Messages queued that the cycle has not written yet.
  std::size_t queued() const { return queue_->size(); }
  // Messages that went out after their grid point, since the port was opened.
  std::uint64_t lateCount() const { return late_.load(std::memory_order_relaxed); }
  // Grids started afresh because the frame clock fell behind the UI thread's timer.
  std::uint64_t realignedCount() const { return realigned_.load(std::memory_order_relaxed); }
  // Messages lost since the port was opened: a full queue, or a cycle's buffer that had no room.
  std::uint64_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

  // Hands the transmitter's ticks to the cycle; nullptr takes them back. While the transmitter is
  // on, the cycle makes a tick every 50 ms of the server's frames and writes it at its frame: the
  // ticks then come from the server's clock, whatever the UI thread is doing. The first tick comes
  // a step after the cycle that finds the transmitter on; a cycle that finds it off stops the
  // clock. Points that whole skipped cycles held are not made up: the latest of them goes out at
  // the start of the next cycle (counted late) and the clock keeps its phase, no burst.
  // A cycle already running may still use the transmitter before; JackClient::awaitCycleEnd tells
  // when none does (the store is sequentially consistent for it).
  void makeTicks(Transmitter* transmitter) noexcept { transmitter_.store(transmitter); }
  // Ticks the cycle made since the port was opened.
  std::uint64_t ticksMade() const { return ticksMade_.load(std::memory_order_relaxed); }

  static constexpr std::size_t kMaxMessage = 3;  // a short message

  void cycle(jack_nframes_t frames, jack_nframes_t start, jack_nframes_t rate) noexcept override;

 private:
  struct Queued {
    std::uint8_t length;
    std::uint8_t bytes[kMaxMessage];
    jack_nframes_t queuedAt;  // frame time when the UI thread queued it
  };

  static constexpr std::size_t kQueueSize = 1024;

  void advance(jack_nframes_t rate) noexcept;
  // Writes the ticks whose frames lie in this cycle; returns the earliest offset left for queued
  // messages.
  std::int32_t writeTicks(Transmitter& transmitter, void* buffer, jack_nframes_t frames, jack_nframes_t start,
                          jack_nframes_t rate) noexcept;
  void followTheTimer(std::int32_t waited, jack_nframes_t step) noexcept;

  std::unique_ptr<SpscRing<Queued, kQueueSize>> queue_;
  std::atomic<std::uint64_t> late_{0};
  std::atomic<std::uint64_t> realigned_{0};
  std::atomic<std::uint64_t> dropped_{0};

  // The grid; the process thread's alone.
  bool gridRunning_ = false;
  jack_nframes_t due_ = 0;        // frame of the next grid point
  jack_nframes_t remainder_ = 0;  // twentieths of a frame carried when the rate is no multiple of 20
  int offMark_ = 0;               // consecutive messages that waited too short (<0) or too long (>0)

  // The ticks' clock; the process thread's alone but for the pointer and the count.
  std::atomic<Transmitter*> transmitter_{nullptr};
  std::atomic<std::uint64_t> ticksMade_{0};
  bool ticking_ = false;
  jack_nframes_t tickDue_ = 0;        // frame of the next tick
  jack_nframes_t tickRemainder_ = 0;  // as remainder_, for the ticks' clock
};

}  // namespace velmaro
