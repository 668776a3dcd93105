#pragma once
// RtMidi reports trouble through a callback (or by printing and throwing). We install a callback
// that keeps the last text, so a failed call becomes a MidiSystemError carrying RtMidi's own words
// and nothing is printed to the terminal.

#include <rtmidi/RtMidi.h>

#include <string>
#include <utility>

#include "midi_backends/midi_backend.h"

namespace velmaro {

// RtMidi keeps the trap's address: attach it to a client that it outlives.
class RtMidiErrorTrap {
 public:
  RtMidiErrorTrap() = default;
  RtMidiErrorTrap(const RtMidiErrorTrap&) = delete;
  RtMidiErrorTrap& operator=(const RtMidiErrorTrap&) = delete;

  void attach(RtMidi& midi) { midi.setErrorCallback(&RtMidiErrorTrap::record, this); }
  // Throws MidiSystemError when RtMidi reported anything since the last look.
  void check() {
    if (failed_) throw MidiSystemError(take());
  }
  // What RtMidi reported since the last look, empty when nothing; forgets it.
  std::string take() {
    failed_ = false;
    return std::exchange(text_, {});
  }

 private:
  static void record(RtMidiError::Type type, const std::string& text, void* self) {
    if (type == RtMidiError::DEBUG_WARNING) return;
    auto* trap = static_cast<RtMidiErrorTrap*>(self);
    trap->failed_ = true;
    trap->text_ = text;
  }

  bool failed_ = false;
  std::string text_;
};

// Calls f, turning a thrown RtMidiError into MidiSystemError.
template <typename F>
auto callRtMidi(F&& f) {
  try {
    return f();
  } catch (const RtMidiError& e) {
    throw MidiSystemError(e.getMessage());
  }
}

}  // namespace velmaro
