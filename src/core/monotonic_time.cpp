/*
 * Reads the monotonic clock and folds seconds and nanoseconds into one 64-bit count.
 */
#include "core/monotonic_time.h"

#include <ctime>

namespace velmaro {

std::int64_t monotonicNowNs() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace velmaro
