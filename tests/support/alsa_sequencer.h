// Whether the ALSA sequencer can be used here. On build machines without sound support there is no
// /dev/snd/seq and the ALSA tests report themselves skipped; in the guest that scripts/alsa-guest.sh
// boots (VELMARO_ALSA_GUEST set) a missing sequencer means the guest broke, and the test fails
// instead, so that a broken guest never looks green.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace velmaro::test {

inline bool AlsaSequencerUsable() {
  return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

inline bool InAlsaGuest() {
  const char* flag = std::getenv("VELMARO_ALSA_GUEST");
  return flag != nullptr && *flag != '\0' && *flag != '0';
}

}  // namespace velmaro::test

// For a test body or SetUp: skips without a sequencer, or fails in the guest.
#define VELMARO_REQUIRE_ALSA_SEQUENCER()                                                    \
  do {                                                                                      \
    if (!::velmaro::test::AlsaSequencerUsable()) {                                          \
      if (::velmaro::test::InAlsaGuest()) FAIL() << "the guest has no usable /dev/snd/seq"; \
      GTEST_SKIP() << "no usable ALSA sequencer (/dev/snd/seq) on this machine";            \
    }                                                                                       \
  } while (0)
