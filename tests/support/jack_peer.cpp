/*
 * Runs a JACK client whose process callback does the MIDI reading and writing, while test threads
 * queue messages and read back results. Senders append to a queue under one mutex; in a cycle the
 * callback records the input, writes what is due from the queue, then the timing clocks, and
 * finally updates its counters and wakes the waiters. It holds the mutex throughout, so a waiting
 * test sees a cycle's effects whole or not at all. Waits re-check their condition at the end of a
 * cycle, so they notice changes only while cycles run.
 */
#include "support/jack_peer.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmaro::test {

// JackUseExactName makes a taken name an error instead of a silent rename, which inputPort() and
// outputPort() rely on: they build port names from clientName_.
JackPeer::JackPeer(const std::string& clientName, unsigned ports) : clientName_(clientName) {
  jack_status_t status;
  client_ = jack_client_open(clientName.c_str(),
                             static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
  if (client_ == nullptr) throw std::runtime_error("JACK peer " + clientName + " could not connect");
  if (ports & kInput) in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (ports & kOutput) out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  // Activation comes last: from then on process() may run, and it reads in_ and out_.
  if (((ports & kInput) && !in_) || ((ports & kOutput) && !out_) ||
      jack_set_process_callback(client_, &JackPeer::process, this) != 0 || jack_activate(client_) != 0) {
    // A constructor that throws runs no destructor, so the client is closed by hand.
    close();
    throw std::runtime_error("JACK peer " + clientName + " could not set up its ports");
  }
  // Until its first cycle a client's frame time is not the server's: PipeWire 1.4's library gave a
  // count 610 million frames off, and a test that waited for frames from there waited for nothing.
  if (!waitForCycles(1, std::chrono::seconds(10))) {
    close();
    throw std::runtime_error("JACK peer " + clientName + " ran no cycle");
  }
}

JackPeer::~JackPeer() {
  close();
}

// Called again, it does nothing. The mutex is not taken here: closing waits for the process
// thread, which may itself be waiting for that mutex.
void JackPeer::close() {
  if (client_ == nullptr) return;
  jack_client_close(client_);  // also deactivates: process() is not running afterwards
  client_ = nullptr;
}

int JackPeer::process(jack_nframes_t frames, void* self) {
  return static_cast<JackPeer*>(self)->process(frames);
}

// A test helper: taking a mutex on the process thread is acceptable here, the holders are brief.
int JackPeer::process(jack_nframes_t frames) {
  // Read before locking, so that waiting for the mutex does not delay the arrival time; all
  // messages of one cycle share it.
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (in_ != nullptr) {
    void* buffer = jack_port_get_buffer(in_, frames);
    const jack_nframes_t start = jack_last_frame_time(client_);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) != 0) continue;
      // The bytes are copied because the event points into the port's buffer, which is only good
      // for this cycle.
      received_.push_back({Bytes(event.buffer, event.buffer + event.size), now, start + event.time});
    }
  }
  if (out_ != nullptr) {
    void* buffer = jack_port_get_buffer(out_, frames);
    jack_midi_clear_buffer(buffer);
    // As a device would, a bounded number a cycle (see kMaxMessagesPerCycle), never the buffer to
    // the brim; no room left in this cycle: the rest goes in the next one. Offsets must not
    // decrease within a cycle.
    const jack_nframes_t start = jack_last_frame_time(client_);
    std::int32_t offset = 0;
    for (std::size_t written = 0; written < kMaxMessagesPerCycle && !outgoing_.empty(); ++written) {
      const Outgoing& next = outgoing_.front();
      if (next.atFrame) {
        // With start 4294967290 and frame 10 the difference is 16, a valid offset across the wrap.
        // A frame already passed gives a negative value, which the max below lifts to the current
        // offset.
        const auto due = static_cast<std::int32_t>(next.frame - start);  // the counter wraps
        if (due >= static_cast<std::int32_t>(frames)) break;             // a later cycle's
        offset = std::max(offset, due);
      }
      // A message that finds no room stays at the front of the queue and is tried again next
      // cycle.
      if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(offset), next.bytes.data(),
                                next.bytes.size()) != 0)
        break;
      outgoing_.pop_front();
      ++sent_;
    }
    // Called with the clock off too, so that cycleStart_ keeps counting.
    writeClocks(buffer, frames, offset);
  }
  ++cycles_;
  frames_ += frames;
  started_ = true;
  lastStart_ = jack_last_frame_time(client_);
  changed_.notify_all();
  return 0;
}

void JackPeer::writeClocks(void* buffer, jack_nframes_t frames, std::int32_t firstOffset) {
  const jack_nframes_t start = jack_last_frame_time(client_);
  // Widens the 32-bit counter: from a last start of 4294967040 to a start of 256 the difference is
  // 512, so cycleStart_ goes on to 4294967552.
  cycleStart_ = counting_ ? cycleStart_ + static_cast<std::int32_t>(start - lastCycleStart_) : start;
  counting_ = true;
  lastCycleStart_ = start;
  if (clockBpm_ <= 0) {
    clockRunning_ = false;
    return;
  }
  // At 48000 Hz and 120 BPM this is 1000 frames; at 44100 Hz it is 918.75, kept as a fraction so
  // that rounding does not add up.
  const double period = jack_get_sample_rate(client_) * 60.0 / (24.0 * clockBpm_);
  auto jittered = [&](double due) {
    random_ = random_ * 6364136223846793005ull + 1442695040888963407ull;          // one LCG step
    const double unit = static_cast<double>(random_ >> 11) / 9007199254740992.0;  // [0, 1)
    return static_cast<std::int64_t>(std::llround(due + (2 * unit - 1) * clockJitterFrames_));
  };
  if (!clockRunning_) {
    // Starting one jitter width late keeps the earliest possible first clock from falling before
    // this cycle.
    nextClockFrame_ = static_cast<double>(cycleStart_) + clockJitterFrames_;
    nextClockAt_ = jittered(nextClockFrame_);
    clockRunning_ = true;
  }
  std::int64_t lastOffset = firstOffset;
  while (nextClockAt_ < cycleStart_ + frames) {
    // A clock that is overdue, or jittered to before the last event written, moves up to that
    // event's offset.
    const std::int64_t offset = std::max(lastOffset, nextClockAt_ - cycleStart_);
    const std::uint8_t clock = 0xF8;
    if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(offset), &clock, 1) != 0) break;
    lastOffset = offset;
    ++clocksPlayed_;
    // Once the reserved space is full, clocks still play and count but their frames are no longer
    // recorded.
    if (clockFrames_.size() < clockFrames_.capacity()) clockFrames_.push_back(cycleStart_ + offset);
    // Advances the due frame without jitter, so the random offsets never accumulate.
    nextClockFrame_ += period;
    nextClockAt_ = jittered(nextClockFrame_);
  }
}

void JackPeer::playClock(double bpm, std::chrono::microseconds jitter) {
  std::lock_guard lock(mutex_);
  clockFrames_.reserve(1 << 16);  // never grown on the process thread
  clockBpm_ = bpm;
  clockJitterFrames_ =
      client_ ? jack_get_sample_rate(client_) * static_cast<double>(jitter.count()) / 1e6 : 0;
}

std::size_t JackPeer::clocksPlayed() const {
  std::lock_guard lock(mutex_);
  return clocksPlayed_;
}

bool JackPeer::waitForClocksPlayed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return clocksPlayed_ >= count; });
}

std::vector<std::int64_t> JackPeer::clockFrames() const {
  std::lock_guard lock(mutex_);
  return clockFrames_;
}

bool JackPeer::connect(const std::string& source, const std::string& destination) {
  return client_ != nullptr && jack_connect(client_, source.c_str(), destination.c_str()) == 0;
}

bool JackPeer::portExists(const std::string& fullName) const {
  return client_ != nullptr && jack_port_by_name(client_, fullName.c_str()) != nullptr;
}

std::vector<JackPeer::Message> JackPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool JackPeer::waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

bool JackPeer::waitForCountWhileComing(std::size_t count, std::chrono::milliseconds stall,
                                       std::chrono::milliseconds most) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + most;
  std::unique_lock lock(mutex_);
  std::size_t seen = received_.size();
  auto lastArrival = Clock::now();
  // The count is tested before either time limit, so reaching it wins even when the wait wakes
  // late.
  while (received_.size() < count) {
    const auto now = Clock::now();
    if (received_.size() != seen) {
      seen = received_.size();
      lastArrival = now;
    }
    const auto until = std::min(deadline, lastArrival + stall);
    if (now >= until) return false;
    changed_.wait_until(lock, until);
  }
  return true;
}

// `done` runs with the mutex held, so it must not call methods of this peer that lock it.
bool JackPeer::waitUntil(const std::function<bool(const std::vector<Message>&)>& done,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(received_); });
}

void JackPeer::send(Bytes bytes) {
  std::lock_guard lock(mutex_);
  outgoing_.push_back({std::move(bytes), false, 0});
}

// One lock for the whole batch, so no cycle can start sending halfway through it.
void JackPeer::sendAll(std::vector<Bytes> messages) {
  std::lock_guard lock(mutex_);
  for (auto& bytes : messages) outgoing_.push_back({std::move(bytes), false, 0});
}

void JackPeer::sendAt(Bytes bytes, jack_nframes_t frame) {
  std::lock_guard lock(mutex_);
  outgoing_.push_back({std::move(bytes), true, frame});
}

// An empty queue means the messages were written to the port's buffer, not that a receiver has
// read them.
bool JackPeer::waitUntilAllSent(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return outgoing_.empty(); });
}

bool JackPeer::waitConnected(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return (in_ != nullptr && jack_port_connected(in_) > 0) ||
           (out_ != nullptr && jack_port_connected(out_) > 0);
  });
}

bool JackPeer::waitForCycles(std::size_t cycles, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  const std::size_t target = cycles_ + cycles;
  return changed_.wait_for(lock, timeout, [&] { return cycles_ >= target; });
}

// For 1000 frames with 256 a cycle, it ends after the fourth cycle, at 1024.
bool JackPeer::waitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  const std::size_t target = frames_ + frames;
  return changed_.wait_for(lock, timeout, [&] { return frames_ >= target; });
}

// started_ is needed because lastStart_ is 0 before the first cycle and could pass for a frame
// reached.
bool JackPeer::waitForFrame(jack_nframes_t frame, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return started_ && static_cast<std::int32_t>(lastStart_ - frame) >= 0;  // the counter wraps
  });
}

// Counts queued messages written; timing clocks are counted apart, in clocksPlayed_.
std::size_t JackPeer::sentCount() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

}  // namespace velmaro::test
