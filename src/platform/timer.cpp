#include "platform/timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "core/monotonic_time.h"

namespace velmaro {

namespace {
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kNsPerS = 1'000'000'000;
}  // namespace

// ---- TimerService ----

TimerService::~TimerService() {
  // Timers that outlive their service must not reach back into it.
  for (TTimer* t : timers_) {
    t->deadlineNs_ = kNoDeadline;
    t->service_ = nullptr;
  }
}

void TimerService::attach(TTimer* timer) {
  timers_.push_back(timer);
}

void TimerService::detach(TTimer* timer) {
  timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
  rescheduled();
}

std::int64_t TimerService::earliestDeadline() const {
  std::int64_t earliest = kNoDeadline;
  for (const TTimer* t : timers_) earliest = std::min(earliest, t->deadlineNs_);
  return earliest;
}

bool TimerService::fireNextDue(std::int64_t nowNs) {
  TTimer* due = nullptr;
  for (TTimer* t : timers_) {
    if (t->deadlineNs_ > nowNs) continue;
    if (due == nullptr || t->deadlineNs_ < due->deadlineNs_ ||
        (t->deadlineNs_ == due->deadlineNs_ && t->armedAt_ < due->armedAt_)) {
      due = t;
    }
  }
  if (due == nullptr) return false;

  // Re-arm before the handler runs, so the handler sees a consistent timer it may change freely.
  // The next deadline keeps the phase of the first one; deadlines already passed are skipped.
  const std::int64_t period = static_cast<std::int64_t>(due->interval_) * kNsPerMs;
  std::int64_t next = due->deadlineNs_ + period;
  if (next <= nowNs) next += ((nowNs - next) / period + 1) * period;
  due->deadlineNs_ = next;
  rescheduled();

  // Nothing of the timer is touched after its handler returns: the handler may have destroyed it.
  if (due->OnTimer) due->OnTimer(due);
  return true;
}

// ---- SystemTimerService ----

SystemTimerService::SystemTimerService() {
  fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { onReadable(); });
}

SystemTimerService::~SystemTimerService() {
  notifier_.reset();
  ::close(fd_);
}

std::int64_t SystemTimerService::nowNs() const {
  return monotonicNowNs();
}

void SystemTimerService::wakeUpAt(std::int64_t deadlineNs) {
  itimerspec setting{};  // all zero disarms
  if (deadlineNs != kNoDeadline) {
    // An absolute value of 0 would disarm: a deadline in the past fires at once from 1 ns on.
    const std::int64_t at = std::max<std::int64_t>(deadlineNs, 1);
    setting.it_value.tv_sec = static_cast<time_t>(at / kNsPerS);
    setting.it_value.tv_nsec = static_cast<long>(at % kNsPerS);
  }
  // A timer that cannot be armed would never fire again, and the ticks would stop without a word.
  if (::timerfd_settime(fd_, TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
    throw std::system_error(errno, std::generic_category(), "timerfd_settime");
  }
}

void SystemTimerService::onReadable() {
  std::uint64_t expirations = 0;
  // Drain the expiry count; the deadlines themselves are ours, so the count is not needed. The
  // read fails only with EAGAIN (re-armed since the notifier fired, nothing to drain), which is
  // harmless: the deadlines are looked at below either way.
  [[maybe_unused]] const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
  // One pass serves each timer due now once; a handler that opens a nested event loop (a modal
  // dialog) lets later wake-ups through, which re-enter here safely.
  const std::int64_t now = nowNs();
  while (fireNextDue(now)) {
  }
  wakeUpAt(earliestDeadline());
}

// ---- TTimer ----

TTimer::TTimer(TimerService& service, QObject* parent) : QObject(parent), service_(&service) {
  service_->attach(this);
}

TTimer::~TTimer() {
  if (service_ != nullptr) service_->detach(this);
}

void TTimer::setInterval(std::uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  restart();
}

void TTimer::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  restart();
}

void TTimer::restart() {
  deadlineNs_ = TimerService::kNoDeadline;
  if (service_ == nullptr) return;
  if (enabled_ && interval_ != 0) {
    // 2^32 - 1 ms is about 4.3e15 ns: far inside the 64-bit range, never a wrap to "due now".
    deadlineNs_ = service_->nowNs() + static_cast<std::int64_t>(interval_) * kNsPerMs;
    armedAt_ = ++service_->armSequence_;
  }
  service_->rescheduled();
}

}  // namespace velmaro
