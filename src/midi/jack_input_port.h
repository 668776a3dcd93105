// A MIDI input port of our own on the JACK server: one client, one port, read in the JACK cycle
// and handed to the sink with the frame each event sits at. RtMidi's JACK input stamps a message
// with the time its process thread happened to run, which jitters by up to a period; following a
// MIDI clock needs the frame.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "midi/midi_backend.h"
#include "midi/own_ports.h"

namespace velmaro {

class JackInputPort final : public MidiInputConnection {
 public:
  // nullptr when the client or its port cannot be made. The sink must outlive the port.
  static std::unique_ptr<JackInputPort> open(const std::string& clientName, const std::string& portName,
                                             MidiInputSink& sink);
  // Deactivates first: once it returns, the cycle never calls the sink again.
  ~JackInputPort() override;
  JackInputPort(const JackInputPort&) = delete;
  JackInputPort& operator=(const JackInputPort&) = delete;

  // "client:port", as other programs see it.
  std::string fullName() const;

  // Messages reach the sink only between start() and stop().
  void start() override { running_.store(true, std::memory_order_release); }
  void stop() override { running_.store(false, std::memory_order_release); }

 private:
  JackInputPort(jack_client_t* client, jack_port_t* port, MidiInputSink& sink);
  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_;
  jack_port_t* port_;
  MidiInputSink& sink_;
  OwnClientName own_;  // the client's name, left out of the device lists until it is closed
  std::atomic<bool> running_{false};
  // The process thread's own: the 32-bit frame counter wraps every day or so at 48 kHz, so the
  // cycle start is carried on in 64 bits from one cycle to the next.
  bool counting_ = false;
  jack_nframes_t lastCycleStart_ = 0;
  std::int64_t cycleStart64_ = 0;
};

}  // namespace velmaro
