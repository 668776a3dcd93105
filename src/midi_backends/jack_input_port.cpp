#include "midi_backends/jack_input_port.h"

#include <jack/midiport.h>

#include <cmath>

namespace velmaro {

JackInputPort::JackInputPort(MidiInputSink& sink) : sink_(sink) {}

// Runs on the JACK process thread: hands every event of this cycle to the sink, stamped with its
// frame (the cycle's first frame plus the event's offset) in nanoseconds at the server's rate.
void JackInputPort::cycle(jack_nframes_t frames, jack_nframes_t start, jack_nframes_t rate) noexcept {
  if (counting_) {
    cycleStart64_ += static_cast<std::int32_t>(start - lastCycleStart_);
  } else {
    cycleStart64_ = start;
    counting_ = true;
  }
  lastCycleStart_ = start;

  void* buffer = jack_port_get_buffer(port(), frames);
  if (!running_.load(std::memory_order_acquire)) return;
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  if (count == 0) return;
  const double nsPerFrame = 1e9 / static_cast<double>(rate);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    const auto frame = static_cast<double>(cycleStart64_ + event.time);
    sink_.onMidiMessage(event.buffer, event.size, std::llround(frame * nsPerFrame));
  }
  sink_.onBatchEnd();
}

}  // namespace velmaro
