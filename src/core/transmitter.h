#pragma once
// The transmitter's program, shared between the window thread, which decides what is sent, and the
// thread that makes the ticks: on JACK the server's real-time process thread, so that a window
// thread held up by anything (a busy machine, a popup being drawn) never costs Korrin a tick.
//
// The window publishes the tempo, the output channel and whether the transmitter is on, and drops
// the carry when a change calls for it; the ticking thread runs one tick at a time against the
// latest program and keeps the carry. The two meet in two 64-bit atomics: no lock, no allocation,
// nothing that can block the real-time side.

#include <atomic>
#include <cstdint>
#include <optional>

#include "core/midi_message.h"

namespace velmaro {

class Transmitter {
 public:
  // --- The window thread's side ---

  // The program every tick from now on follows. `resetCarry` drops the remainder the ticks carry
  // (a tempo the performer set, a pause, a correction); without it the ticks keep their carry (a
  // refinement by the clock follower).
  void publish(float bpm, int channel, bool running, bool resetCarry);
  // The carry after the last tick, once a tick has run since the last drop of the carry; until then
  // the carry is the 0 the drop left, and nothing is returned.
  std::optional<float> carry() const;
  // How many programs were published; a tick reports the one it followed (see tickedWith).
  std::uint32_t generation() const;
  // True once a tick has gone out under program `generation` or a later one.
  bool tickedWith(std::uint32_t generation) const;

  // --- The ticking thread's side (one thread at a time; real-time safe) ---

  // Whether the transmitter is on: a clock that makes the ticks starts when it finds it on.
  bool running() const noexcept;
  // The message of the next tick, or nothing while the transmitter is off.
  std::optional<ShortMessage> tick() noexcept;

 private:
  // program_: bpm's bits | channel-1 << 32 | running << 36 | carry epoch << 37 (13 bits) |
  //           generation << 50 (14 bits). Epoch and generation wrap; only equality and small
  //           differences are ever compared.
  // done_:    carry's bits | epoch << 32 | generation << 45, of the last tick.
  std::atomic<std::uint64_t> program_{0};
  std::atomic<std::uint64_t> done_{0};
  // The ticking thread's own.
  float carry_ = 0;
  std::uint32_t epochSeen_ = 0;
};

}  // namespace velmaro
