/*
 * Returns a fixed text that depends on no state, as a new string on each call.
 */
#include "app/about_text.h"

namespace velmaro {

std::string InitialConsoleText() {
  // Adjacent literals join with nothing between them, so a line without its own \n would run into
  // the next and could pass the 57-character limit; the closing rule has none, so no empty line
  // follows it.
  return "Velmaro - tempo remote for the Korrin tracker.\n"
         "Sends Korrin's tempo controller every 50 ms and carries\n"
         "the rounding remainder, so the tempo Korrin follows\n"
         "averages out to the BPM you set, fractions included.\n"
         "\n"
         "How to use:\n"
         "Just start Korrin, link the BPM to the MIDI-Device you \n"
         "select here and off you go!\n"
         "\n"
         "MIDI-in:\n"
         "you can use the PitchBend-Wheel and NoteOns to press \n"
         "buttons here!\n"
         "(PitchBend = SKIP/DELAY, C3=BPM-- D3=BPM++ C#3=TAP)\n"
         "------------------------------------------";
}

}  // namespace velmaro
