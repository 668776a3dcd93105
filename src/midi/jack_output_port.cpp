#include "midi/jack_output_port.h"

#include <jack/midiport.h>

#include <array>
#include <cstring>

namespace velmaro {

namespace {
// Each message travels as a 16-bit length and its bytes, written to the ring in one piece, so the
// cycle never sees a length without its bytes.
using Length = std::uint16_t;
constexpr std::size_t kRingBytes = 16 * 1024;
}  // namespace

std::unique_ptr<JackOutputPort> JackOutputPort::open(const std::string& clientName,
                                                     const std::string& portName) {
  jack_status_t status;
  jack_client_t* client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!client) return nullptr;
  jack_port_t* port =
      jack_port_register(client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_ringbuffer_t* ring = port ? jack_ringbuffer_create(kRingBytes) : nullptr;
  if (!port || !ring) {
    if (ring) jack_ringbuffer_free(ring);
    jack_client_close(client);
    return nullptr;
  }
  std::unique_ptr<JackOutputPort> out(new JackOutputPort(client, port, ring));
  if (jack_set_process_callback(client, &JackOutputPort::process, out.get()) != 0 ||
      jack_activate(client) != 0) {
    return nullptr;  // the destructor closes the client
  }
  return out;
}

JackOutputPort::JackOutputPort(jack_client_t* client, jack_port_t* port, jack_ringbuffer_t* ring)
    : client_(client), port_(port), ring_(ring), own_(jack_get_client_name(client)) {}

JackOutputPort::~JackOutputPort() {
  // Deactivating waits for a running cycle to end; only then can the ring go.
  jack_deactivate(client_);
  jack_client_close(client_);
  jack_ringbuffer_free(ring_);
}

std::string JackOutputPort::fullName() const {
  return jack_port_name(port_);
}

void JackOutputPort::send(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0 || size > kMaxMessage) return;
  std::array<char, sizeof(Length) + kMaxMessage> record;
  const Length length = static_cast<Length>(size);
  std::memcpy(record.data(), &length, sizeof length);
  std::memcpy(record.data() + sizeof length, bytes, size);
  if (jack_ringbuffer_write_space(ring_) < sizeof length + size) return;
  jack_ringbuffer_write(ring_, record.data(), sizeof length + size);
}

// Runs on the JACK process thread: moves every complete message from the ring into this cycle.
int JackOutputPort::process(jack_nframes_t frames, void* self) {
  auto* out = static_cast<JackOutputPort*>(self);
  void* buffer = jack_port_get_buffer(out->port_, frames);
  jack_midi_clear_buffer(buffer);
  Length length = 0;
  while (jack_ringbuffer_peek(out->ring_, reinterpret_cast<char*>(&length), sizeof length) == sizeof length &&
         jack_ringbuffer_read_space(out->ring_) >= sizeof length + length) {
    jack_ringbuffer_read_advance(out->ring_, sizeof length);
    if (jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, length)) {
      jack_ringbuffer_read(out->ring_, reinterpret_cast<char*>(event), length);
    } else {
      jack_ringbuffer_read_advance(out->ring_, length);  // the cycle's buffer is full
    }
  }
  return 0;
}

}  // namespace velmaro
