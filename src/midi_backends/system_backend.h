#pragma once
// The backend of the system the program runs on.

#include <memory>

#include "midi_backends/midi_backend.h"

namespace velmaro {

// The ALSA sequencer where /dev/snd/seq is usable, else JACK when a server runs (the server named by
// JACK_DEFAULT_SERVER, as libjack picks it), else a backend with no devices at all.
std::unique_ptr<MidiBackend> makeSystemMidiBackend();

}  // namespace velmaro
