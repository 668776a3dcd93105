#pragma once
// The logging category of the MIDI layer. What the performer does not need to see goes here: a
// backend's own failure text when an open is refused, events dropped from a full input queue.
//
// Off by default; switch it on with QT_LOGGING_RULES="velmaro.midi=true" (or "velmaro.*=true").
// Messages are logged at info level, below the category's default threshold of warnings.

#include <QLoggingCategory>

namespace velmaro {
Q_DECLARE_LOGGING_CATEGORY(lcMidi)
}  // namespace velmaro
