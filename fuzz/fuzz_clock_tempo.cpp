// Following a MIDI clock from any arrival times at all.
//
// The input is a run of arrival intervals, two bytes each (little-endian, signed, in units of 10 us:
// up to 0.33 s either way, so time may also run backwards, clocks may share a time, and silences
// come up). Every estimate the follower gives must be a finite positive tempo with a finite,
// non-negative uncertainty. Whatever came before, a silence and then a steady clock must be followed
// again: after 10 s of nothing and 60 clocks at exactly 120 BPM, the estimate is 120.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/clock_tempo.h"
#include "fuzz_check.h"

namespace {

void CheckEstimate(const velmaro::ClockTempoEstimator& follower, const std::optional<double>& estimate) {
  if (!estimate) return;
  FUZZ_CHECK(std::isfinite(*estimate) && *estimate > 0);
  FUZZ_CHECK(std::isfinite(follower.Uncertainty()) && follower.Uncertainty() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmaro::ClockTempoEstimator follower;
  std::int64_t now = 1'000'000'000;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[i] | data[i + 1] << 8));
    now += static_cast<std::int64_t>(step) * 10'000;
    CheckEstimate(follower, follower.AddClock(now));
  }

  now += 10'000'000'000;
  const double period = 60e9 / (velmaro::kClocksPerBeat * 120.0);
  std::optional<double> last;
  for (int k = 0; k < 60; ++k) {
    last = follower.AddClock(now + std::llround(k * period));
    CheckEstimate(follower, last);
  }
  FUZZ_CHECK(last.has_value() && std::abs(*last - 120.0) < 1e-3);
  return 0;
}
