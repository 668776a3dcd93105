#include "midi_backends/system_backend.h"

#include <unistd.h>

#include "midi_backends/backend_log.h"
#include "midi_backends/jack_backend.h"
#include "midi_backends/rtmidi_alsa_backend.h"

namespace velmaro {

namespace {

// No MIDI system at all: no devices, and nothing opens. The default output is still described,
// so that the output side starts up as usual.
class NoMidiBackend final : public MidiBackend {
 public:
  std::vector<std::string> outputDevices() override { return {}; }
  std::vector<std::string> inputDevices() override { return {}; }
  std::unique_ptr<MidiOutputConnection> openOutput(int) override { throw MidiSystemError(kNoSystem); }
  std::unique_ptr<MidiInputConnection> openInput(int, MidiInputSink&) override {
    throw MidiSystemError(kNoSystem);
  }

 private:
  static constexpr const char* kNoSystem = "There is no MIDI system";
};

}  // namespace

std::unique_ptr<MidiBackend> makeSystemMidiBackend() {
  if (::access("/dev/snd/seq", R_OK | W_OK) == 0) {
    if (auto alsa = makeRtMidiAlsaBackend()) return alsa;
  }
  if (auto jack = makeJackMidiBackend()) return jack;
  logBackend("neither the ALSA sequencer nor a JACK server answers: no MIDI devices");
  return std::make_unique<NoMidiBackend>();
}

}  // namespace velmaro
