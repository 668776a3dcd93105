#pragma once
// Our own MIDI clients carry this prefix, so that the device lists can leave them out.

#include <string_view>

namespace velmaro {

inline constexpr std::string_view kOwnClientPrefix = "Velmaro";
// The port that output device -1 opens: ours, unconnected, for other programs to connect to.
inline constexpr std::string_view kDefaultOutputPort = "default out";

// True for "Velmaro...:port" (JACK) and "Velmaro...:port 128:0" (ALSA) alike.
inline bool isOwnPort(std::string_view fullName) {
  return fullName.starts_with(kOwnClientPrefix);
}

}  // namespace velmaro
