#pragma once
// The logging category of the MIDI layer. What the performer does not need to see goes here: a
// backend's own failure text when an open is refused, events dropped from a full input queue, and
// every line the backends log (midi_log.cpp routes their sink here).
//
// Off by default; switch it on with QT_LOGGING_RULES="velmaro.midi=true" (or "velmaro.*=true").
// Messages are logged at info level, below the category's default threshold of warnings.

#include <QLoggingCategory>
#include <exception>
#include <string>

namespace velmaro {
Q_DECLARE_LOGGING_CATEGORY(lcMidi)

// Runs `open` (which returns a connection, nullptr, or throws) and returns what it returned, or
// nullptr when it threw. A refused open is logged with the system's own reason, for `what`
// ("output 2 (synth:in)", ...), since the components themselves only report that it failed.
template <typename Open>
auto OpenOrLog(const std::string& what, Open&& open) noexcept -> decltype(open()) {
  std::string reason = "no reason given";
  try {
    if (auto connection = open()) return connection;
  } catch (const std::exception& e) {
    reason = e.what();
  } catch (...) {
  }
  qCInfo(lcMidi, "%s did not open: %s", what.c_str(), reason.c_str());
  return nullptr;
}

}  // namespace velmaro
