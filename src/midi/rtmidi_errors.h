#pragma once
// RtMidi reports trouble through a callback (or by printing and throwing). We install a callback
// that keeps the last text, so a failed call becomes a MidiSystemError carrying RtMidi's own words
// and nothing is printed to the terminal.

#include <rtmidi/RtMidi.h>

#include <string>

#include "midi/midi_backend.h"

namespace velmaro {

class RtMidiErrorTrap {
 public:
  void attach(RtMidi& midi) { midi.setErrorCallback(&RtMidiErrorTrap::record, this); }
  // Throws MidiSystemError when RtMidi reported anything since the last check.
  void check() {
    if (!failed_) return;
    failed_ = false;
    throw MidiSystemError(text_);
  }
  bool failed() const { return failed_; }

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
