#include "midi/midi_log.h"

#include "midi_backends/backend_log.h"

namespace velmaro {
// Warnings and above pass by default; the layer logs at info level, so nothing shows unless the
// rules ask for it.
Q_LOGGING_CATEGORY(lcMidi, "velmaro.midi", QtWarningMsg)

namespace {

void logInCategory(const char* line) noexcept {
  qCInfo(lcMidi, "%s", line);
}

// The backends' lines join the components' in one category. Installed with the category itself,
// before main(): whatever uses the components logs through this file, so the backends under them
// are heard too.
[[maybe_unused]] const bool backendLogRouted = (setBackendLogSink(&logInCategory), true);

}  // namespace
}  // namespace velmaro
