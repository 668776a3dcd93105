// Following a MIDI clock from any arrival times at all.
//
// The input is a run of arrival intervals, two bytes each (little-endian, signed, in units of 10 us:
// up to 0.33 s either way, so time may also run backwards, clocks may share a time, and silences
// come up). Every estimate the follower gives must be a finite positive tempo with a finite,
// non-negative uncertainty. Whatever came before, a new steady clock must then be followed, and no
// estimate on the way may lie nearer the tempo before than the new one: after 10 s of nothing, 60
// clocks at the tempo before divided by 1.1 to 5.9 (or at 120 BPM when there was none); after a reset
// (another device, on a time line 5 s behind), 60 clocks at 90; after a restart (the clock's transport) two
// periods later, 60 clocks at 200. The first estimate waits for half a beat of the new clocks, and the last
// is the new tempo.
#include <algorithm>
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

// Plays 60 clocks at `bpm` from `start`: every estimate nearer `bpm` than `before` (when there was
// one), none before the twelfth clock, the last one `bpm`. Returns the time of the last clock.
std::int64_t FollowANewClock(velmaro::ClockTempoEstimator& follower, std::int64_t start, double bpm,
                             std::optional<double> before) {
  const double period = 60e9 / (velmaro::kClocksPerBeat * bpm);
  std::optional<double> last;
  std::int64_t at = start;
  for (int k = 0; k < 60; ++k) {
    at = start + std::llround(k * period);
    last = follower.AddClock(at);
    CheckEstimate(follower, last);
    if (!last) continue;
    FUZZ_CHECK(k + 1 >= static_cast<int>(velmaro::ClockTempoEstimator::kFirstEstimate));
    if (before) FUZZ_CHECK(std::abs(*last - bpm) < std::abs(*last - *before));
  }
  FUZZ_CHECK(last.has_value() && std::abs(*last - bpm) < 1e-3);
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velmaro::ClockTempoEstimator follower;
  std::int64_t now = 1'000'000'000;
  std::optional<double> latest;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[i] | data[i + 1] << 8));
    now += static_cast<std::int64_t>(step) * 10'000;
    const auto estimate = follower.AddClock(now);
    CheckEstimate(follower, estimate);
    if (estimate) latest = estimate;
  }

  // After the silence the clock comes back slower by a share of its tempo that the input's first
  // byte chooses, 1.1 to 5.9 times (a whole number of times looks like lost clocks at the old period).
  const double slower = size > 0 ? 1.1 + (data[0] % 49) / 10.0 : 1.0;
  const double next = latest ? std::clamp(*latest / slower, 10.0, 600.0) : 120.0;
  now = FollowANewClock(follower, now + 10'000'000'000, next, latest);
  follower.Reset();
  now = FollowANewClock(follower, now - 5'000'000'000, 90.0, next);
  follower.Restart();
  FollowANewClock(follower, now + 2 * std::llround(60e9 / (velmaro::kClocksPerBeat * 90.0)), 200.0, 90.0);
  return 0;
}
