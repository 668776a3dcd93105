#pragma once

#include <memory>

#include "midi_backends/jack_client.h"
#include "midi_backends/midi_backend.h"

namespace velmaro {

// Devices are the MIDI ports of other JACK clients. Every connection is a port of our one JACK
// client ("Velmaro:out", "Velmaro:in", "Velmaro:default out"), connected to its peer by name.
std::unique_ptr<MidiBackend> makeJackBackend(std::shared_ptr<JackClient> client);
// The same on the JACK server that JACK_DEFAULT_SERVER names; nullptr when none answers.
std::unique_ptr<MidiBackend> makeJackMidiBackend();

}  // namespace velmaro
