#include "midi/jack_input_port.h"

#include <jack/midiport.h>

#include <cmath>

namespace velmaro {

std::unique_ptr<JackInputPort> JackInputPort::open(const std::string& clientName, const std::string& portName,
                                                   MidiInputSink& sink) {
  jack_status_t status;
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!client) return nullptr;
  jack_port_t* port =
      jack_port_register(client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!port) {
    jack_client_close(client);
    return nullptr;
  }
  std::unique_ptr<JackInputPort> in(new JackInputPort(client, port, sink));
  if (jack_set_process_callback(client, &JackInputPort::process, in.get()) != 0 ||
      jack_activate(client) != 0) {
    return nullptr;  // the destructor closes the client
  }
  return in;
}

JackInputPort::JackInputPort(jack_client_t* client, jack_port_t* port, MidiInputSink& sink)
    : client_(client), port_(port), sink_(sink), own_(jack_get_client_name(client)) {}

JackInputPort::~JackInputPort() {
  // Deactivating waits for a running cycle to end; only then may the sink go.
  jack_deactivate(client_);
  jack_client_close(client_);
}

std::string JackInputPort::fullName() const {
  return jack_port_name(port_);
}

// Runs on the JACK process thread: hands every event of this cycle to the sink, stamped with its
// frame (the cycle's first frame plus the event's offset) in nanoseconds at the server's rate.
int JackInputPort::process(jack_nframes_t frames, void* self) {
  auto* in = static_cast<JackInputPort*>(self);
  const jack_nframes_t cycleStart = jack_last_frame_time(in->client_);
  if (in->counting_) {
    in->cycleStart64_ += static_cast<std::int32_t>(cycleStart - in->lastCycleStart_);
  } else {
    in->cycleStart64_ = cycleStart;
    in->counting_ = true;
  }
  in->lastCycleStart_ = cycleStart;

  void* buffer = jack_port_get_buffer(in->port_, frames);
  if (!in->running_.load(std::memory_order_acquire)) return 0;
  const double nsPerFrame = 1e9 / static_cast<double>(jack_get_sample_rate(in->client_));
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    const auto frame = static_cast<double>(in->cycleStart64_ + event.time);
    in->sink_.onMidiMessage(event.buffer, event.size, std::llround(frame * nsPerFrame));
  }
  return 0;
}

}  // namespace velmaro
