// Timer services and clocks whose time only moves when a test says so.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/clock.h"
#include "platform/timer.h"

namespace velmaro::test {

// advance() fires every deadline it passes, in deadline order, on the calling thread, with nowNs()
// reading the deadline being served.
class ManualTimerService final : public TimerService {
 public:
  explicit ManualTimerService(std::int64_t startNs = 0) : nowNs_(startNs) {}

  std::int64_t nowNs() const override { return nowNs_; }

  // Moves time on by ms, firing each timer at each of its deadlines on the way.
  void advance(std::int64_t ms) { advanceNs(ms * 1'000'000); }
  void advanceNs(std::int64_t ns) {
    const std::int64_t target = nowNs_ + ns;
    for (;;) {
      const std::int64_t next = earliestDeadline();
      if (next > target) break;
      nowNs_ = std::max(nowNs_, next);
      fireNextDue(nowNs_);
    }
    nowNs_ = std::max(nowNs_, target);
  }
  // Moves time on without firing anything, as if a handler had been busy for that long: timers
  // that fell due meanwhile fire late, at the next advance.
  void passTimeNs(std::int64_t ns) { nowNs_ += ns; }

 protected:
  void wakeUpAt(std::int64_t) override {}

 private:
  std::int64_t nowNs_;
};

// A clock the test sets; it starts far above 0, as any real reading does.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t startMs = 1'000'000) : nowMs_(startMs) {}
  std::int64_t nowMs() const override { return nowMs_; }
  void setMs(std::int64_t ms) { nowMs_ = ms; }
  void advance(std::int64_t ms) { nowMs_ += ms; }

 private:
  std::int64_t nowMs_;
};

}  // namespace velmaro::test
