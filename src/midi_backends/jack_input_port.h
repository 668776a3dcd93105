// A MIDI input port of our own on the program's JACK client. Its part of every cycle hands each
// received message to the sink, in order, stamped with the frame it sits at, and ends the cycle's
// batch with one call, so the UI thread is woken once a cycle at most. Nothing here allocates,
// locks or blocks. (RtMidi's JACK input stamps a message with the time its process thread happened
// to wake, which jitters by up to a period; following a MIDI clock needs the frame.)
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "midi_backends/jack_client.h"
#include "midi_backends/midi_backend.h"

namespace velmaro {

class JackInputPort final : public JackCycleUser {
 public:
  // The sink must outlive the port; it is not called before start(). The JACK port is registered
  // and attached by the client's set-up thread (JackClient::setUp).
  explicit JackInputPort(MidiInputSink& sink);
  JackInputPort(const JackInputPort&) = delete;
  JackInputPort& operator=(const JackInputPort&) = delete;

  // Messages reach the sink only between start() and stop().
  void start() { running_.store(true, std::memory_order_release); }
  void stop() { running_.store(false, std::memory_order_release); }

  void cycle(jack_nframes_t frames, jack_nframes_t start, jack_nframes_t rate) noexcept override;

 private:
  MidiInputSink& sink_;
  std::atomic<bool> running_{false};
  // The process thread's own: the 32-bit frame counter wraps every day or so at 48 kHz, so the
  // cycle start is carried on in 64 bits from one cycle to the next.
  bool counting_ = false;
  jack_nframes_t lastCycleStart_ = 0;
  std::int64_t cycleStart64_ = 0;
};

}  // namespace velmaro
