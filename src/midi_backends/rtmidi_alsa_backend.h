#pragma once

#include <memory>

#include "midi_backends/midi_backend.h"

namespace velmaro {

// Devices are the ALSA sequencer ports of other clients, named as RtMidi names them. nullptr when
// the sequencer cannot be opened.
std::unique_ptr<MidiBackend> makeRtMidiAlsaBackend();

}  // namespace velmaro
