#include "midi_backends/jack_output_port.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace velmaro {

namespace {

// 50 ms: the transmitter's tick, and the latency a new grid starts with.
constexpr jack_nframes_t kStepsPerSecond = 20;
// How many messages in a row must wait too short or too long before the grid moves by a frame a
// step: a timer's jitter comes and goes, a drift between the clocks stays.
constexpr int kPersistent = 20;

std::int32_t signedDiff(jack_nframes_t a, jack_nframes_t b) {
  return static_cast<std::int32_t>(a - b);  // the frame counter wraps after 2^32 frames
}

// One step of 50 ms on, exact over a second when the rate is no multiple of 20.
void nextStep(jack_nframes_t& due, jack_nframes_t& remainder, jack_nframes_t rate) noexcept {
  due += rate / kStepsPerSecond;
  remainder += rate % kStepsPerSecond;
  if (remainder >= kStepsPerSecond) {
    remainder -= kStepsPerSecond;
    ++due;
  }
}

}  // namespace

JackOutputPort::JackOutputPort() : queue_(std::make_unique<SpscRing<Queued, kQueueSize>>()) {}

bool JackOutputPort::send(const std::uint8_t* bytes, std::size_t size, jack_nframes_t now) {
  if (size == 0 || size > kMaxMessage) return false;
  Queued message{static_cast<std::uint8_t>(size), {}, now};
  std::memcpy(message.bytes, bytes, size);
  if (queue_->tryPush(message)) return true;
  dropped_.fetch_add(1, std::memory_order_relaxed);
  return false;
}

void JackOutputPort::advance(jack_nframes_t rate) noexcept {
  nextStep(due_, remainder_, rate);
}

// `waited`: frames between queueing a message and its grid point; about one step when the timer
// and the grid keep pace. Called after the grid has advanced past that message.
void JackOutputPort::followTheTimer(std::int32_t waited, jack_nframes_t step) noexcept {
  const auto mark = static_cast<std::int32_t>(step);
  if (waited < mark / 2) {
    offMark_ = offMark_ > 0 ? -1 : offMark_ - 1;
  } else if (waited > mark + mark / 8) {
    offMark_ = offMark_ < 0 ? 1 : offMark_ + 1;
  } else {
    offMark_ = 0;
  }
  if (offMark_ <= -kPersistent) ++due_;  // the timer runs slow: wait a frame longer
  if (offMark_ >= kPersistent) --due_;   // the timer runs fast: a frame less
}

std::int32_t JackOutputPort::writeTicks(Transmitter& transmitter, void* buffer, jack_nframes_t frames,
                                        jack_nframes_t start, jack_nframes_t rate) noexcept {
  const jack_nframes_t step = rate / kStepsPerSecond;
  const auto stepFrames = static_cast<std::int32_t>(step);
  const auto cycleFrames = static_cast<std::int32_t>(frames);
  if (!transmitter.running()) {
    ticking_ = false;  // the first tick after it comes on again is a step after the cycle that finds it on
    return 0;
  }
  if (!ticking_) {
    ticking_ = true;
    tickRemainder_ = 0;
    tickDue_ = start + step;
  }
  std::int32_t next = 0;
  for (;;) {
    std::int32_t offset = signedDiff(tickDue_, start);
    if (offset >= cycleFrames) break;  // the next tick lies in a later cycle
    // Cycles that never ran (the server skipped them) took their points along: only the latest
    // goes out, late, and the clock keeps its phase.
    while (offset < -stepFrames) {
      nextStep(tickDue_, tickRemainder_, rate);
      offset = signedDiff(tickDue_, start);
    }
    const std::optional<ShortMessage> tick = transmitter.tick();
    if (!tick) {
      ticking_ = false;  // switched off: the next tick after it comes on starts a clock afresh
      break;
    }
    if (offset < 0) late_.fetch_add(1, std::memory_order_relaxed);
    offset = std::max(offset, next);
    // Within the buffer whatever comes: a step is far longer than any cycle, so this never moves a
    // tick in practice.
    if (offset >= cycleFrames) offset = cycleFrames - 1;
    const std::uint8_t bytes[3] = {tick->status, tick->data1, tick->data2};
    if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(offset), bytes, sizeof bytes) != 0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    ticksMade_.fetch_add(1, std::memory_order_relaxed);
    next = offset + 1;
    nextStep(tickDue_, tickRemainder_, rate);
  }
  return next;
}

// Runs on the JACK process thread: writes the ticks and every message whose grid point lies in this
// cycle.
void JackOutputPort::cycle(jack_nframes_t frames, jack_nframes_t start, jack_nframes_t rate) noexcept {
  void* buffer = jack_port_get_buffer(port(), frames);
  jack_midi_clear_buffer(buffer);
  const jack_nframes_t step = rate / kStepsPerSecond;
  const auto stepFrames = static_cast<std::int32_t>(step);
  // The earliest offset the next message may take. Offsets must not decrease within a cycle, and two
  // late ticks that go out in one cycle (its server ran late) take frames of their own, so that a
  // receiver never sees two tempos at one frame.
  std::int32_t next = 0;
  if (Transmitter* transmitter = transmitter_.load()) {
    next = writeTicks(*transmitter, buffer, frames, start, rate);
  } else {
    ticking_ = false;
  }
  while (const Queued* message = queue_->front()) {
    // A message that would wait more than a tick and a quarter means the frame clock has fallen
    // behind the UI thread's timer (a server whose cycles come late, as a loaded dummy driver's
    // do): a new grid keeps the latency at one tick instead of letting the queue grow.
    if (gridRunning_ && signedDiff(due_, message->queuedAt) > stepFrames + stepFrames / 4) {
      gridRunning_ = false;
      realigned_.fetch_add(1, std::memory_order_relaxed);
    }
    if (!gridRunning_) {
      gridRunning_ = true;
      remainder_ = 0;
      offMark_ = 0;
      due_ = message->queuedAt + step;
      if (signedDiff(due_, start) < 0) due_ = start;  // it waited out its latency already
    }
    std::int32_t offset = signedDiff(due_, start);
    if (offset >= static_cast<std::int32_t>(frames)) break;  // its grid point lies in a later cycle
    const bool late = offset < 0;
    if (late && offset < -stepFrames) {
      gridRunning_ = false;  // nothing to send for more than a step: this message starts a new grid
      continue;
    }
    offset = std::max(offset, next);
    if (offset >= static_cast<std::int32_t>(frames)) break;  // no frame left in this cycle
    if (late) late_.fetch_add(1, std::memory_order_relaxed);
    const std::int32_t waited = signedDiff(due_, message->queuedAt);
    // A full buffer drops the message (counted); nothing else can be done with it in this cycle.
    if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(offset), message->bytes, message->length) !=
        0) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
    }
    next = offset + 1;
    Queued done;
    queue_->tryPop(done);
    advance(rate);
    if (!late) followTheTimer(waited, step);
  }
  if (gridRunning_ && queue_->size() == 0 && signedDiff(start + frames, due_) > stepFrames) {
    gridRunning_ = false;  // ended while nothing was queued: keeps the comparisons clear of the wrap
  }
}

}  // namespace velmaro
