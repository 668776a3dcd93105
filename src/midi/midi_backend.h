#pragma once
// The seam between the MIDI components and the system's MIDI service. The real backends speak to the
// ALSA sequencer through RtMidi, or to a JACK server (output through a libjack port of our own);
// tests hand in a scripted one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmaro {

// A failure reported by the MIDI system; what() is the system's own text and may be empty.
struct MidiSystemError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Receives every message of an open input. Called on the system's MIDI thread (for JACK the
// process thread): an implementation must not block, lock or allocate.
class MidiInputSink {
 public:
  virtual void onMidiMessage(const std::uint8_t* bytes, std::size_t size) noexcept = 0;

 protected:
  ~MidiInputSink() = default;
};

class MidiOutputConnection {
 public:
  virtual ~MidiOutputConnection() = default;
  // Throws MidiSystemError, also when the device has vanished or the MIDI system went away.
  virtual void send(const std::uint8_t* bytes, std::size_t size) = 0;
};

// The destructor closes the connection; once it returns the sink is never called again.
class MidiInputConnection {
 public:
  virtual ~MidiInputConnection() = default;
  virtual void start() = 0;  // may throw MidiSystemError
  virtual void stop() = 0;   // may throw MidiSystemError
};

class MidiBackend {
 public:
  virtual ~MidiBackend() = default;
  // Names of the devices present now, in device order; our own ports are never listed.
  virtual std::vector<std::string> outputDevices() = 0;
  virtual std::vector<std::string> inputDevices() = 0;
  // What output device -1 stands for. Describing it never fails.
  virtual std::string defaultOutputName() = 0;
  // A refused open throws MidiSystemError with the system's reason (or returns nullptr, when there
  // is none to give); the components log the reason and report only that the open failed.
  // index -1 = the default output.
  virtual std::unique_ptr<MidiOutputConnection> openOutput(int index) = 0;
  // The sink must outlive the connection.
  virtual std::unique_ptr<MidiInputConnection> openInput(int index, MidiInputSink& sink) = 0;
};

// The ALSA sequencer where /dev/snd/seq is usable, else JACK when a server runs (the server named by
// JACK_DEFAULT_SERVER, as libjack picks it), else a backend with no devices at all.
std::unique_ptr<MidiBackend> makeSystemMidiBackend();

}  // namespace velmaro
