// A MIDI output port of our own on the JACK server: one client, one port, and a lock-free ring
// from the UI thread to the JACK cycle. RtMidi's JACK output frees its ring before it closes its
// client, so a cycle still running then reads freed memory; closing a device must never crash the
// program, so the output goes straight to libjack and tears down in the safe order.
#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "midi/own_ports.h"

namespace velmaro {

class JackOutputPort {
 public:
  // nullptr when the client or its port cannot be made.
  static std::unique_ptr<JackOutputPort> open(const std::string& clientName, const std::string& portName);
  ~JackOutputPort();
  JackOutputPort(const JackOutputPort&) = delete;
  JackOutputPort& operator=(const JackOutputPort&) = delete;

  // "client:port", as other programs see it.
  std::string fullName() const;
  // Queues one message for the next cycle. Messages longer than kMaxMessage bytes, and messages
  // that find the ring full (the server has stopped taking them), are dropped.
  void send(const std::uint8_t* bytes, std::size_t size);

  static constexpr std::size_t kMaxMessage = 256;

 private:
  JackOutputPort(jack_client_t* client, jack_port_t* port, jack_ringbuffer_t* ring);
  static int process(jack_nframes_t frames, void* self);

  jack_client_t* client_;
  jack_port_t* port_;
  jack_ringbuffer_t* ring_;
  OwnClientName own_;  // the client's name, left out of the device lists until it is closed
};

}  // namespace velmaro
