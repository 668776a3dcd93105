#pragma once
// What the output and the input component have in common about their errors: the texts of their
// own refusals, and the translation of the system's failures into the component's error type.

#include <string>

#include "midi_backends/midi_backend.h"

namespace velmaro {

inline constexpr const char* kChangeWhileOpenText = "Change to DeviceID while device was open";
inline constexpr const char* kInvalidDeviceIdText = "Invalid device ID";
// The text a component's error carries when the system gave none.
inline constexpr const char* kNoSystemText = "Specified error number is out of range";

// Runs `f` and returns what it returns; a MidiSystemError becomes the component's own `Error`,
// carrying the system's text unchanged.
template <typename Error, typename F>
decltype(auto) translateSystemErrors(F&& f) {
  try {
    return f();
  } catch (const MidiSystemError& e) {
    const std::string text = e.what();
    throw Error(text.empty() ? kNoSystemText : text);
  }
}

}  // namespace velmaro
