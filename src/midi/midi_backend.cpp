/*
 * Chooses the MIDI backend for the running system and compares device lists by name. The choice
 * falls through from ALSA to JACK to a backend without devices, so callers get a usable object
 * even where no MIDI service answers.
 */
#include "midi/midi_backend.h"

#include <unistd.h>

#include <algorithm>

#include "midi/jack_backend.h"
#include "midi/midi_log.h"
#include "midi/own_ports.h"
#include "midi/rtmidi_alsa_backend.h"

namespace velmaro {

namespace {

// No MIDI system at all: no devices, and nothing opens. The default output is still described,
// so that the output side starts up as usual.
class NoMidiBackend final : public MidiBackend {
 public:
  std::vector<std::string> outputDevices() override { return {}; }
  std::vector<std::string> inputDevices() override { return {}; }
  std::string defaultOutputName() override {
    return std::string(kOwnClientPrefix) + ":" + std::string(kDefaultOutputPort);
  }
  std::unique_ptr<MidiOutputConnection> openOutput(int) override { throw MidiSystemError(kNoSystem); }
  std::unique_ptr<MidiInputConnection> openInput(int, MidiInputSink&) override {
    throw MidiSystemError(kNoSystem);
  }

 private:
  static constexpr const char* kNoSystem = "There is no MIDI system";
};

}  // namespace

// Keeps the order of `present` and adds each name once: known {A, B} with present {C, B, C} gives
// {C}.
std::vector<std::string> devicesNotIn(const std::vector<std::string>& known,
                                      const std::vector<std::string>& present) {
  std::vector<std::string> added;
  for (const std::string& name : present) {
    if (indexOfDevice(known, name) < 0 && indexOfDevice(added, name) < 0) {
      added.push_back(name);
    }
  }
  return added;
}

// Gives the first match when a name occurs twice, and -1 when it is absent.
int indexOfDevice(const std::vector<std::string>& names, const std::string& name) {
  const auto at = std::find(names.begin(), names.end(), name);
  return at == names.end() ? -1 : static_cast<int>(at - names.begin());
}

std::unique_ptr<MidiBackend> makeSystemMidiBackend() {
  // Both read and write access are required before ALSA is tried; a null result from its factory
  // still leads on to JACK.
  if (::access("/dev/snd/seq", R_OK | W_OK) == 0) {
    if (auto alsa = makeRtMidiAlsaBackend()) return alsa;
  }
  if (auto jack = makeJackMidiBackend()) return jack;
  qCInfo(lcMidi, "neither the ALSA sequencer nor a JACK server answers: no MIDI devices");
  return std::make_unique<NoMidiBackend>();
}

}  // namespace velmaro
