#pragma once
// The system's monotonic clock in nanoseconds: what the timers wait for, what the JACK watchdog and
// the input component's event times count in. Setting the wall clock never moves it.

#include <cstdint>

namespace velmaro {

std::int64_t monotonicNowNs() noexcept;

}  // namespace velmaro
