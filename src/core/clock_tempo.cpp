#include "core/clock_tempo.h"

#include <algorithm>
#include <cmath>

namespace velmaro {

namespace {
// A change of the period smaller than this share is left to the sliding window, however clean the
// clock: it keeps a clock whose stamps carry no noise at all from restarting at every rounding.
constexpr double kLeastChange = 0.001;
// How many standard errors of the two slopes a difference must reach to count as a tempo change.
constexpr double kChangeSigmas = 5.0;
// A gap counts as lost clocks when it lies this close to a whole number (2 or 3) of periods; jitter
// of a few milliseconds keeps ordinary intervals well away from that.
constexpr double kLostClockTolerance = 0.3;
constexpr double kMostLostClocks = 2;
}  // namespace

ClockTempoEstimator::Fit ClockTempoEstimator::FitLine(std::size_t first, std::size_t n) const {
  // Times relative to the first point keep the sums small enough for doubles to stay exact to well
  // below a nanosecond.
  const std::int64_t origin = At(first);
  const double meanX = (static_cast<double>(n) - 1.0) / 2.0;
  double meanY = 0;
  for (std::size_t i = 0; i < n; ++i) meanY += static_cast<double>(At(first + i) - origin);
  meanY /= static_cast<double>(n);
  double sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = static_cast<double>(i) - meanX;
    sxx += dx * dx;
    sxy += dx * (static_cast<double>(At(first + i) - origin) - meanY);
  }
  const double slope = sxy / sxx;
  double sse = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e =
        static_cast<double>(At(first + i) - origin) - meanY - slope * (static_cast<double>(i) - meanX);
    sse += e * e;
  }
  const double residual = n > 2 ? std::sqrt(sse / static_cast<double>(n - 2)) : 0.0;
  return {slope, residual, sxx};
}

void ClockTempoEstimator::Push(std::int64_t timeNs) {
  if (count_ == kWindow) DropOldest(1);
  times_[(start_ + count_) % kWindow] = timeNs;
  ++count_;
}

void ClockTempoEstimator::DropOldest(std::size_t n) {
  start_ = (start_ + n) % kWindow;
  count_ -= n;
}

std::optional<double> ClockTempoEstimator::AddClock(std::int64_t arrivalNs) {
  bool filled = false;
  if (count_ > 0) {
    const std::int64_t interval = arrivalNs - At(count_ - 1);
    const double limit = count_ >= 2 ? kSilencePeriods * period_ : static_cast<double>(kLongestPeriodNs);
    if (interval <= 0 || static_cast<double>(interval) > limit) {
      Reset();
    } else if (count_ >= kFirstEstimate && !filledLast_) {
      const double periods = static_cast<double>(interval) / period_;
      const double whole = std::nearbyint(periods);
      if (whole >= 2 && whole <= kMostLostClocks + 1 && std::abs(periods - whole) < kLostClockTolerance) {
        // The lost clocks stand where the clocks before them say they were due.
        const std::int64_t last = At(count_ - 1);
        for (int k = 1; k < static_cast<int>(whole); ++k) Push(last + std::llround(k * period_));
        filled = true;
      }
    }
  }
  filledLast_ = filled;
  Push(arrivalNs);

  // A tempo change: the latest clocks (sharing their first point with the older ones) against the
  // older ones, once there are enough of those to know their noise. Where the change began among
  // the latest clocks is not known, so only the latest interval is kept.
  for (const std::size_t recent : {kRecentJump, kRecentDrift}) {
    if (count_ < recent + kFirstEstimate) continue;
    const std::size_t older = count_ - recent + 1;
    const Fit before = FitLine(0, older);
    const Fit latest = FitLine(older - 1, recent);
    const double error = before.residual * std::sqrt(1.0 / before.spread + 1.0 / latest.spread);
    const double difference = std::abs(latest.slope - before.slope);
    if (difference > kLeastChange * before.slope && difference > kChangeSigmas * error) {
      DropOldest(count_ - 2);
      break;
    }
  }

  if (count_ < 2) return std::nullopt;
  const Fit fit = FitLine(0, count_);
  period_ = fit.slope;
  if (count_ < kFirstEstimate || !(period_ > 0)) return std::nullopt;
  const double tempo = 60e9 / (kClocksPerBeat * period_);
  // The tempo is inversely proportional to the period: a relative error of the slope is the same
  // relative error of the tempo.
  uncertainty_ = tempo * (fit.residual / std::sqrt(fit.spread)) / period_;
  return tempo;
}

std::optional<double> FollowedTempo(double estimate, float bpm, double uncertainty) {
  // A hair under the step: `bpm` is a float, off its decimal value by up to 3e-5 BPM below 512,
  // and a move of exactly 0.01 must still count.
  const double step = std::max(kFollowStepBpm, kFollowSigmas * uncertainty);
  if (!(std::abs(estimate - static_cast<double>(bpm)) >= step - 1e-4)) return std::nullopt;
  return std::nearbyint(estimate * 100.0) / 100.0;
}

}  // namespace velmaro
