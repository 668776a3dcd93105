/*
 * Sorts a MIDI event into one action: Note On for the input channel is tested first, then pitch
 * bend, and whatever is left depends only on the dump flag. The remaining functions format the
 * report texts. Nothing here keeps state or carries out an action; the decision is returned to the
 * caller.
 */
#include "core/console_lines.h"

namespace velmaro {

InputDecision ClassifyInput(std::uint8_t s, std::uint8_t d1, std::uint8_t d2, Channel inChannel, bool busy,
                            bool dump) {
  if (IsChannelMessage(s, StatusKind::NoteOn, inChannel)) {
    // Must precede the switch, or releasing a remote-control key would count as a second tap or
    // step.
    if (d2 == 0) return {InputAction::Ignore};  // a Note On with velocity 0 is a note off
    switch (d1) {
      case kNoteStepDown:
        // The byte is promoted to int before the minus, so velocity 100 gives -6.25.
        return {InputAction::StepDown, -d2 / 16.0};
      case kNoteTap:
        return {InputAction::Tap};
      case kNoteStepUp:
        return {InputAction::StepUp, d2 / 16.0};
      default:
        return {InputAction::NoteLine};
    }
  }
  if (IsChannelMessage(s, StatusKind::PitchBend, inChannel)) {
    // Only a bend whose low 7 bits are 0 starts a correction; its high part picks the offset.
    if (d1 != 0) return {InputAction::BendLine};
    // Tested after the low bits, so a bend with d1 not 0 still gets its line while busy.
    if (busy) return {InputAction::Ignore};
    return {InputAction::BendCorrection, 0, d2 - 64};
  }
  return {dump ? InputAction::DumpLine : InputAction::Nothing};
}

std::string NoteLine(std::uint8_t s, std::uint8_t d1, std::uint8_t d2) {
  return std::to_string(s) + " = NOTE #" + std::to_string(d1) + ", vol=" + std::to_string(d2);
}

std::string BendLine(std::uint8_t d1, std::uint8_t d2) {
  return "224:" + std::to_string(d1) + " = " + std::to_string(d2);
}

std::string BendCorrectionLine(int change) {
  return "BPM skip/stop " + std::to_string(change);
}

std::string DumpLine(std::uint8_t s, std::uint8_t d1, std::uint8_t d2) {
  return std::to_string(static_cast<int>(KindOf(s))) + " [chn " + std::to_string(ChannelOf(s).number()) +
         "] = " + std::to_string(d1) + ", " + std::to_string(d2);
}

std::string SelectionLine(std::string_view name) {
  std::string line = "[";
  line += name;
  line += "] opened.";
  return line;
}

std::string GoneLine(std::string_view name) {
  std::string line = "[";
  line += name;
  line += "] gone.";
  return line;
}

}  // namespace velmaro
