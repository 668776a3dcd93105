#include "platform/clock.h"

#include "core/monotonic_time.h"

namespace velmaro {

std::int64_t MonotonicClock::nowMs() const {
  // The monotonic clock counts from boot, which may be only seconds ago; an offset of one day keeps
  // every reading far above 0 without changing any difference.
  constexpr std::int64_t kOffsetMs = 86'400'000;
  return monotonicNowNs() / 1'000'000 + kOffsetMs;
}

}  // namespace velmaro
