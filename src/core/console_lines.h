#pragma once

// What one incoming MIDI event means for the remote control, decided apart from acting on it, and the
// console lines that report events. Numbers in the lines are plain decimal, "-" when negative.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/console_texts.h"
#include "core/midi_message.h"

namespace velmaro {

// Remote-control notes on the input channel: C3 steps down, C#3 taps, D3 steps up.
inline constexpr std::uint8_t kNoteStepDown = 48;
inline constexpr std::uint8_t kNoteTap = 49;
inline constexpr std::uint8_t kNoteStepUp = 50;

enum class InputAction {
  Ignore,          // a Note On with velocity 0, or a bend correction refused while busy: nothing at all
  StepDown,        // step the tempo by `delta` (negative)
  Tap,             // click the tap button
  StepUp,          // step the tempo by `delta` (positive)
  NoteLine,        // any other note on the input channel: NoteLine(), dump or not
  BendLine,        // pitch bend whose low part is not 0: BendLine()
  BendCorrection,  // start a correction by `bendChange` BPM, then BendCorrectionLine()
  DumpLine,        // anything else while dumping: DumpLine()
  Nothing,         // anything else without dumping
};

struct InputDecision {
  InputAction action;
  double delta = 0;    // BPM, for StepDown and StepUp: velocity / 16, exact
  int bendChange = 0;  // BPM, for BendCorrection: the bend's high part - 64, -64..63
};

// Classifies one event of status `s` and data bytes `d1`, `d2`. `inChannel` is the channel the remote
// control listens on, `busy` the pause or correction state and `dump` whether "dump MIDI" is ticked.
InputDecision ClassifyInput(std::uint8_t s, std::uint8_t d1, std::uint8_t d2, Channel inChannel, bool busy,
                            bool dump);

// "144 = NOTE #60, vol=100"
std::string NoteLine(std::uint8_t s, std::uint8_t d1, std::uint8_t d2);
// "224:5 = 64", always 224 whatever the channel.
std::string BendLine(std::uint8_t d1, std::uint8_t d2);
// "BPM skip/stop -12"
std::string BendCorrectionLine(int change);
// "176 [chn 2] = 7, 100": the status with its channel bits cleared, then the channel counted from 1.
// System messages show as 240 with their low four bits as the channel.
std::string DumpLine(std::uint8_t s, std::uint8_t d1, std::uint8_t d2);
// "[name] opened." after choosing a device.
std::string SelectionLine(std::string_view name);
// "[name] gone." when the chosen input device goes away; it is opened again when it comes back.
std::string GoneLine(std::string_view name);

}  // namespace velmaro
