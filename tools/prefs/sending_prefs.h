#pragma once
// The preferences that start the program sending at once: the transmitter on, the first output and
// the first input chosen, both on channel 1, no dump, `bpm`, 100 ms corrections. Written by the run
// script's demo (through velmaro-write-prefs), the end-to-end tests and the benchmarks.

#include <cstdint>
#include <vector>

#include "core/prefs_record.h"

namespace velmaro {

inline std::vector<std::uint8_t> SendingPrefs(float bpm) {
  const TPrefsRecord record{.active = 1,
                            .outIndex = 0,
                            .outChan = 1,
                            .inIndex = 0,
                            .inChan = 1,
                            .dump = 0,
                            .tempo = bpm,
                            .delayMs = 100};
  const auto bytes = EncodePrefs(record);
  return {bytes.begin(), bytes.end()};
}

}  // namespace velmaro
