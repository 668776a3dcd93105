#pragma once

#include <memory>

#include "midi/jack_watch.h"
#include "midi/midi_backend.h"

namespace velmaro {

// Devices are the MIDI ports of other JACK clients. Each open connection is a libjack client of its
// own ("Velmaro out", "Velmaro in", ...) with one port, connected to its peer by name.
std::unique_ptr<MidiBackend> makeRtMidiJackBackend(std::shared_ptr<JackWatch> watch);
// The same on the JACK server that JACK_DEFAULT_SERVER names; nullptr when none answers.
std::unique_ptr<MidiBackend> makeJackMidiBackend();

}  // namespace velmaro
