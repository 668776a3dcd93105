#pragma once

// The program's own fixed console lines, used exactly as they stand (spelling included). The lines built
// from MIDI bytes are in core/console_lines.h.

#include <string>
#include <string_view>

namespace velmaro {

// Output and input device listing, and a failed output open.
inline constexpr char kOutputListingLine[] = "reading MIDI-out devices...";
inline constexpr char kInputListingLine[] = "reading MIDI-in devices...";
inline constexpr char kOpenFailedLine[] = "ERORR OPENING HARDWARE!!!";

// A fine correction refused while paused or correcting; the leading blank belongs to the line.
inline constexpr char kWaitForCorrectionLine[] = " please wait for correction to end...";

// The third and every further tap of a quick chain.
inline constexpr char kTapLine[] = "tap";

// Loading and saving the preferences file.
inline constexpr char kPrefsNotFound[] = "not found";
inline constexpr char kPrefsFound[] = "found! loading...";
inline constexpr char kPrefsSaved[] = "prefs saved!";

inline std::string SearchingPrefsLine(std::string_view path) {
  std::string line = "searching for prefs ";
  line += path;
  line += "...";
  return line;
}

}  // namespace velmaro
