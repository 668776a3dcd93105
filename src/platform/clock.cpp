#include "platform/clock.h"

#include <chrono>

namespace velmaro {

std::int64_t MonotonicClock::nowMs() const {
  // steady_clock counts from boot, which may be only seconds ago; an offset of one day keeps every
  // reading far above 0 without changing any difference.
  constexpr std::int64_t kOffsetMs = 86'400'000;
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count() + kOffsetMs;
}

}  // namespace velmaro
