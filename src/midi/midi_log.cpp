#include "midi/midi_log.h"

namespace velmaro {
// Warnings and above pass by default; the layer logs at info level, so nothing shows unless the
// rules ask for it.
Q_LOGGING_CATEGORY(lcMidi, "velmaro.midi", QtWarningMsg)
}  // namespace velmaro
