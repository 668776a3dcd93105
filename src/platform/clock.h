// Milliseconds for measuring the time between taps; only differences matter.
#pragma once

#include <cstdint>

namespace velmaro {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t nowMs() const = 0;
};

// The system's monotonic clock: setting the wall clock cannot make an interval negative. Readings
// start far above 0, as the tap logic expects of any real reading.
class MonotonicClock : public Clock {
 public:
  std::int64_t nowMs() const override;
};

}  // namespace velmaro
