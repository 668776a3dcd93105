// Timers with the semantics the handlers were written against, on a clock we control.
//
// A TTimer counts down its Interval once it is enabled and fires every Interval ms until it is
// disabled. Setting Interval or Enabled to the value it already holds does nothing (a running
// countdown keeps going); setting either to another value stops the countdown and, if the timer is
// then enabled with a non-zero interval, starts a fresh countdown of the whole interval. An interval
// of 0 never fires. Intervals are unsigned 32-bit milliseconds, up to about 49.7 days.
//
// Deadlines are absolute (start + k * interval) so a periodic timer does not drift by the time its
// handler takes: 1200 ticks of 50 ms take 60 s. A wake-up that comes later than a whole interval
// fires once and skips the deadlines it missed, keeping the phase: no burst of catch-up ticks.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace velmaro {

class TTimer;

// Monotonic time and the wake-ups of the TTimers that use it. One service drives any number of
// timers on the thread that owns it; nothing is allocated per tick.
class TimerService {
 public:
  static constexpr std::int64_t kNoDeadline = INT64_MAX;

  TimerService() = default;
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;
  virtual ~TimerService();

  // Monotonic time in nanoseconds.
  virtual std::int64_t nowNs() const = 0;

 protected:
  // The earliest deadline of all armed timers changed; kNoDeadline when none is armed.
  virtual void wakeUpAt(std::int64_t deadlineNs) = 0;

  // Fires the armed timer with the earliest deadline if that deadline is not after nowNs, re-arming
  // it first. Returns false when no timer is due. Safe against handlers that change or destroy
  // timers: nothing is held across the handler call.
  bool fireNextDue(std::int64_t nowNs);
  std::int64_t earliestDeadline() const;

 private:
  friend class TTimer;
  void attach(TTimer* timer);
  void detach(TTimer* timer);
  void rescheduled() { wakeUpAt(earliestDeadline()); }

  std::vector<TTimer*> timers_;    // grows only when a timer is created
  std::uint64_t armSequence_ = 0;  // orders timers that share a deadline by the time they were armed
};

// The real thing: one CLOCK_MONOTONIC timerfd with an absolute deadline, watched on the thread that
// creates the service (the UI thread). Qt's own timers wake with millisecond granularity and a 50 ms
// QTimer jitters by about 2 ms; the timerfd wakes within the scheduler's latency of the deadline.
class SystemTimerService final : public TimerService {
 public:
  SystemTimerService();  // throws std::system_error when the system has no timer left
  ~SystemTimerService() override;

  std::int64_t nowNs() const override;

 protected:
  void wakeUpAt(std::int64_t deadlineNs) override;

 private:
  void onReadable();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

class TTimer : public QObject {
  Q_OBJECT

 public:
  explicit TTimer(TimerService& service, QObject* parent = nullptr);
  ~TTimer() override;

  void setInterval(std::uint32_t ms);
  std::uint32_t Interval() const { return interval_; }
  void setEnabled(bool enabled);
  bool Enabled() const { return enabled_; }

  // Runs on every expiry with this timer as the sender. It may change or disable this timer, or
  // any other. To destroy the timer from its own handler, use deleteLater().
  std::function<void(TTimer*)> OnTimer;

 private:
  friend class TimerService;
  void restart();

  TimerService* service_;  // null once the service is gone
  std::uint32_t interval_ = 1000;
  bool enabled_ = false;
  std::int64_t deadlineNs_ = TimerService::kNoDeadline;  // kNoDeadline while not counting
  std::uint64_t armedAt_ = 0;
};

}  // namespace velmaro
