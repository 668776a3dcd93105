/*
 * Joins our client prefix and port name with a colon, for backends that don't override it.
 */
#include "midi_backends/midi_backend.h"

#include "midi_backends/own_ports.h"

namespace velmaro {

std::string MidiBackend::defaultOutputName() {
  return std::string(kOwnClientPrefix) + ":" + std::string(kDefaultOutputPort);
}

}  // namespace velmaro
