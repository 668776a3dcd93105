#pragma once
// Another program on the JACK server, written straight against libjack: one MIDI input port that
// records what arrives (with the arrival time) and/or one MIDI output port that sends what the test
// asks for. Read-outs and waits are thread-safe; waits are bounded.

#include <jack/jack.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velmaro::test {

class JackPeer {
 public:
  using Clock = std::chrono::steady_clock;
  using Bytes = std::vector<std::uint8_t>;
  struct Message {
    Bytes bytes;
    Clock::time_point arrival;  // when the peer's cycle read it
    jack_nframes_t frame;       // the frame it arrived at: the cycle's start plus its offset
  };
  enum Ports : unsigned { kInput = 1, kOutput = 2 };

  // Registers "<clientName>:in" and/or "<clientName>:out" and activates; throws std::runtime_error.
  JackPeer(const std::string& clientName, unsigned ports);
  ~JackPeer();
  JackPeer(const JackPeer&) = delete;
  JackPeer& operator=(const JackPeer&) = delete;

  std::string inputPort() const { return clientName_ + ":in"; }
  std::string outputPort() const { return clientName_ + ":out"; }

  std::vector<Message> received() const;
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until `count` messages have arrived, for as long as they keep coming: false once none
  // came for `stall`, or after `most`. For a stream paced by the server's frames, which a loaded
  // synchronous server runs well behind the wall clock (at 40 % of it, seen beside two busy loops
  // with two sanitized programs on each server), so that a bound on the whole wait would have to
  // guess how far behind.
  bool waitForCountWhileComing(std::size_t count, std::chrono::milliseconds stall,
                               std::chrono::milliseconds most) const;
  // Waits until what has arrived so far satisfies `done` (asked again after each arrival).
  bool waitUntil(const std::function<bool(const std::vector<Message>&)>& done,
                 std::chrono::milliseconds timeout) const;

  // At most this many queued messages go out in one cycle; the rest wait for the next. Enough for
  // a burst to overflow a 1,024-event input queue within one cycle, and few enough that every
  // server carries them: PipeWire 1.4's libjack turns a cycle's events into 24 bytes each (a short
  // message, or 6 bytes of system-exclusive data) in a 32 KiB scratch buffer, and past 1,364 of
  // them it copies beyond that buffer and crashes the sending client (a full cycle of 4,093 short
  // messages was a 98,248-byte copy).
  static constexpr std::size_t kMaxMessagesPerCycle = 1200;

  // Queued for the next cycle, in order.
  void send(Bytes bytes);
  // Queued together, so that they go out in one cycle as far as its buffer and
  // kMaxMessagesPerCycle allow.
  void sendAll(std::vector<Bytes> messages);
  // Goes out at the server's frame `frame`, at its offset in the cycle that holds it; where a
  // cycle came so late that the frame has passed, at the start of the first cycle the peer runs.
  // Paced by frames, whatever the wall clock says: a stream sent so keeps its rate per frame on a
  // loaded server. Frames must not decrease from one call to the next.
  void sendAt(Bytes bytes, jack_nframes_t frame);
  bool waitUntilAllSent(std::chrono::milliseconds timeout) const;
  std::size_t sentCount() const;

  // Plays MIDI timing clock (0xF8, 24 a beat) from the output port, each clock written at its exact
  // frame, moved by a random offset (fixed seed) of up to +-jitter. Another call changes the tempo
  // from the next clock on; 0 stops the clock. The clock shares the port with send(): a message
  // sent goes first in its cycle, and a clock due before a message sent at a frame goes with it.
  void playClock(double bpm, std::chrono::microseconds jitter = std::chrono::microseconds(0));
  std::size_t clocksPlayed() const;
  // Waits until `count` clocks in all have been played. They are played by the server's frames,
  // which a loaded server runs behind the wall clock: wait for clocks, not for a span of time.
  bool waitForClocksPlayed(std::size_t count, std::chrono::milliseconds timeout) const;
  // The frame each clock was written at, in the order played: where it was due, or the start of
  // the first cycle the peer ran after that when a cycle came late.
  std::vector<std::int64_t> clockFrames() const;

  // Waits until the peer has run `cycles` more process cycles. With the server in synchronous
  // mode every client has finished a cycle before the next starts, so two cycles after a send
  // every other client has seen it too.
  bool waitForCycles(std::size_t cycles, std::chrono::milliseconds timeout) const;
  // Waits until the peer's cycles have run through at least `frames` more frames, whatever the
  // server's period: the wait ends with the first cycle that reaches them.
  bool waitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const;
  // Waits until one of the peer's cycles has started at the server's frame `frame` or later.
  bool waitForFrame(jack_nframes_t frame, std::chrono::milliseconds timeout) const;

  // Waits until one of the peer's ports is connected to anyone's, in the server's graph.
  bool waitConnected(std::chrono::milliseconds timeout) const;
  // Whether its output port (the one a program listens to) is connected to anyone's now.
  bool outputConnected() const { return out_ != nullptr && jack_port_connected(out_) > 0; }

  // The server's frame time now, interpolated from the current cycle's start: it runs ahead while a
  // cycle comes late and falls back when the next one starts.
  jack_nframes_t frameTime() const { return jack_frame_time(client_); }
  // The frame the current cycle started at: never after the frame now, and never moving back.
  jack_nframes_t cycleStartFrame() const { return jack_last_frame_time(client_); }
  // Frames per cycle: the next cycle starts this many frames after the current one.
  std::int32_t bufferSize() const { return static_cast<std::int32_t>(jack_get_buffer_size(client_)); }

  // Connects two ports of anyone's, as a patchbay would; true when connected.
  bool connect(const std::string& source, const std::string& destination);
  bool portExists(const std::string& fullName) const;

  // Closes the client: its ports vanish from the server.
  void close();

 private:
  static int process(jack_nframes_t frames, void* self);
  int process(jack_nframes_t frames);

  std::string clientName_;
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* out_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Message> received_;
  struct Outgoing {
    Bytes bytes;
    bool atFrame;          // false: in the next cycle, at its start
    jack_nframes_t frame;  // where it is due, if atFrame
  };
  std::deque<Outgoing> outgoing_;
  std::size_t sent_ = 0;
  std::size_t cycles_ = 0;
  std::size_t frames_ = 0;  // every frame of every cycle run
  bool started_ = false;    // a cycle has run, and started at:
  jack_nframes_t lastStart_ = 0;
  // The clock, in frames counted on from the first cycle (the server's 32-bit counter wraps).
  // From `firstOffset` on, where the messages sent in this cycle left off.
  void writeClocks(void* buffer, jack_nframes_t frames, std::int32_t firstOffset);
  double clockBpm_ = 0;
  double clockJitterFrames_ = 0;
  bool clockRunning_ = false;
  double nextClockFrame_ = 0;     // where the next clock is due, without jitter
  std::int64_t nextClockAt_ = 0;  // and where it goes, with its jitter
  std::int64_t cycleStart_ = 0;
  jack_nframes_t lastCycleStart_ = 0;
  bool counting_ = false;
  std::uint64_t random_ = 0x9E3779B97F4A7C15ull;
  std::size_t clocksPlayed_ = 0;
  std::vector<std::int64_t> clockFrames_;
};

}  // namespace velmaro::test
