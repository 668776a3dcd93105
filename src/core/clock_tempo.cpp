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
constexpr double kMostLostClocks = 4;
// Gaps in a row that may still be losses. A server that drops one message in twenty loses clocks
// close together now and then; a clock that has slowed to a whole fraction of its tempo shows the
// same gap at every clock, and the fourth such one in a row says so.
constexpr int kMostFilledInARow = 3;
// An interval this many periods long or longer is no period of the same clock.
constexpr double kLongerThanAPeriod = 1.5;
// A clock lies off the fit's line when it is further from it than this many times the scatter of
// the clocks around it (the standard deviation for jitter that is normally distributed), and than
// kLeastStrayNs: a clock with next to no jitter must not make a stray stamp of every rounding, and
// a tempo change of a fraction of a BPM must not hold its clocks back for long. A stamp a PipeWire
// period (1.3 ms at 64 frames) off is further than both. Strays grow (are a new tempo) when their
// distances rise by more than kGrowingSigmas standard errors per clock.
constexpr double kStraySigmas = 4.0;
constexpr double kLeastStrayNs = 500'000;
constexpr double kGrowingSigmas = 3.0;
// A clock less than this many periods after the one before came right on its heels.
constexpr double kBunchedPeriods = 0.25;
}  // namespace

namespace {
// The sums of a least-squares line through the points (x(i), y(i)), i < n.
struct LineSums {
  double meanX, meanY;
  double sxx, sxy;  // sums of the squared x deviations and of the products of the deviations
};
template <class X, class Y>
LineSums SumsOf(std::size_t n, X x, Y y) {
  LineSums s{0, 0, 0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    s.meanX += x(i);
    s.meanY += y(i);
  }
  s.meanX /= static_cast<double>(n);
  s.meanY /= static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = x(i) - s.meanX;
    s.sxx += dx * dx;
    s.sxy += dx * (y(i) - s.meanY);
  }
  return s;
}
}  // namespace

ClockTempoEstimator::Fit ClockTempoEstimator::FitLine(std::size_t first, std::size_t n) const {
  // Times relative to the first point keep the sums small enough for doubles to stay exact to well
  // below a nanosecond.
  const std::int64_t origin = At(first);
  const auto count = [](std::size_t i) { return static_cast<double>(i); };
  const auto time = [&](std::size_t i) { return static_cast<double>(At(first + i) - origin); };
  const LineSums s = SumsOf(n, count, time);
  const double slope = s.sxy / s.sxx;
  double sse = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = time(i) - s.meanY - slope * (count(i) - s.meanX);
    sse += e * e;
  }
  const double residual = n > 2 ? std::sqrt(sse / static_cast<double>(n - 2)) : 0.0;
  return {slope, residual, s.sxx, s.meanY + slope * (static_cast<double>(n - 1) - s.meanX)};
}

double ClockTempoEstimator::Scatter(const Fit& fit) {
  // The median distance from the line, scaled to a standard deviation: unlike the residual, the
  // few stray stamps that slipped into the window do not widen it.
  const std::int64_t origin = At(0);
  const double firstOnLine = fit.last - fit.slope * static_cast<double>(count_ - 1);
  for (std::size_t i = 0; i < count_; ++i)
    distances_[i] =
        std::abs(static_cast<double>(At(i) - origin) - firstOnLine - fit.slope * static_cast<double>(i));
  const auto middle = distances_.begin() + static_cast<long>(count_ / 2);
  std::nth_element(distances_.begin(), middle, distances_.begin() + static_cast<long>(count_));
  return 1.4826 * *middle;
}

double ClockTempoEstimator::TypicalInterval() const {
  std::array<std::int64_t, kTypicalOf> intervals{};
  const std::size_t n = std::min(kTypicalOf, count_ - 1);
  for (std::size_t i = 0; i < n; ++i) intervals[i] = At(count_ - 1 - i) - At(count_ - 2 - i);
  // The lower median: of two intervals the shorter, which a lost clock cannot have lengthened.
  const std::size_t middle = (n - 1) / 2;
  std::nth_element(intervals.begin(), intervals.begin() + static_cast<long>(middle),
                   intervals.begin() + static_cast<long>(n));
  return static_cast<double>(intervals[middle]);
}

void ClockTempoEstimator::Push(std::int64_t timeNs) {
  if (count_ == kWindow) DropOldest(1);
  times_[(start_ + count_) % kWindow] = timeNs;
  ++count_;
  ++pushed_;
}

bool ClockTempoEstimator::Growing() const {
  // A new tempo takes its clocks further from the old line at every clock; stamps held back by a
  // late cycle or two stay about as far off as the first. So the strays' distances from the line
  // are fitted against their numbers, and they grow when that slope points away from the line by
  // more than kGrowingSigmas standard errors of it, for the jitter the line has seen.
  const LineSums s = SumsOf(
      strays_,
      [&](std::size_t k) { return static_cast<double>(strayList_[k].number - strayList_[0].number); },
      [&](std::size_t k) { return strayList_[k].off; });
  const double away = (strayList_[0].off > 0 ? s.sxy : -s.sxy) / s.sxx;
  const double jitter = std::max(lineScatter_, kLeastStrayNs / kStraySigmas);
  return away > kGrowingSigmas * jitter / std::sqrt(s.sxx);
}

bool ClockTempoEstimator::PushJudged(std::int64_t arrivalNs, double dueNs) {
  const double off = static_cast<double>(arrivalNs) - dueNs;
  const double tolerance = std::max(kLeastStrayNs, kStraySigmas * lineScatter_);
  if (std::abs(off) <= tolerance) {
    // Back on the line: the strays before it were stray stamps, and keep the line's times.
    strays_ = 0;
    Push(arrivalNs);
    return false;
  }
  if (strays_ > 0 && (off > 0) != (strayList_[0].off > 0)) strays_ = 0;  // the other way: strays
  strayList_[strays_++] = {pushed_, arrivalNs, off};
  if (strays_ < kStraysForAChange || (!Growing() && strays_ < kMostStrays)) {
    Push(std::llround(dueNs));
    return true;
  }
  // Clocks in a row have left the line the same way: the tempo changed. Their own times go back
  // where the line's stand (where they are still in the window), and this one joins them.
  const std::uint64_t oldest = pushed_ - count_;
  for (std::size_t k = 0; k + 1 < strays_; ++k) {
    if (strayList_[k].number >= oldest)
      times_[(start_ + static_cast<std::size_t>(strayList_[k].number - oldest)) % kWindow] =
          strayList_[k].timeNs;
  }
  strays_ = 0;
  Push(arrivalNs);
  return false;
}

void ClockTempoEstimator::DropOldest(std::size_t n) {
  start_ = (start_ + n) % kWindow;
  count_ -= n;
}

bool ClockTempoEstimator::PushClock(std::int64_t arrivalNs) {
  // Judged by the line while the window still holds the fit that drew it (no silence, no fresh
  // start since); lost clocks filled in count.
  if (hasLine_ && count_ >= kFirstEstimate) {
    const auto sinceLine = static_cast<std::int64_t>(pushed_ + 1) - static_cast<std::int64_t>(linePushed_);
    return PushJudged(arrivalNs, lineLastNs_ + static_cast<double>(sinceLine) * period_);
  }
  strays_ = 0;
  Push(arrivalNs);
  return false;
}

void ClockTempoEstimator::DropNewest(std::size_t n) {
  count_ -= n;
  pushed_ -= n;
  while (strays_ > 0 && strayList_[strays_ - 1].number >= pushed_) --strays_;
}

std::optional<double> ClockTempoEstimator::AddClock(std::int64_t arrivalNs) {
  bool filled = false;
  std::size_t filledNow = 0;
  if (count_ > 0) {
    const std::int64_t sinceLast = arrivalNs - lastArrivalNs_;
    const std::int64_t interval = arrivalNs - At(count_ - 1);
    const double limit = count_ >= 2 ? kSilencePeriods * period_ : static_cast<double>(kLongestPeriodNs);
    if (sinceLast < 0 || static_cast<double>(interval) > limit) {
      Reset();
    } else if (period_ > 0 && static_cast<double>(sinceLast) < kBunchedPeriods * period_ &&
               (lastFilled_ > 0 || (hasLine_ && count_ >= kFirstEstimate))) {
      // Right on the heels of the clock before, which came after a gap or is judged by a line:
      // the two share a frame, or a stalled system held them back and delivers them at once (a
      // clock that comes back faster after a silence is neither). Then the long interval before
      // the first of them was that stall, not lost clocks: it takes the place after the clock
      // before it again, and the clocks held back follow it, one place each, where the line has
      // them due. With no line yet their times say nothing: they are left out, and the first
      // clock after the stall fills in their places as it would for lost ones.
      const bool undo = lastFilled_ > 0 && lastFilled_ < count_;
      if (undo) DropNewest(lastFilled_ + 1);
      if (!(hasLine_ && count_ >= kFirstEstimate)) {
        lastFilled_ = 0;
        filledInARow_ = 0;
        lastArrivalNs_ = arrivalNs;
        return std::nullopt;
      }
      if (undo) PushClock(lastArrivalNs_);
    } else if (count_ >= 3 || period_ > 0) {
      // Measured against the fit's period once there is a fit, which the jitter of single
      // intervals does not move. Before that (after a start, a silence or a tempo change) against
      // the typical one of the few intervals there are, so that a clock lost among them does not
      // pass for a period itself; right after a silence, the period from before it stands in.
      const double period = count_ >= kFirstEstimate ? period_ : count_ >= 3 ? TypicalInterval() : period_;
      const double periods = static_cast<double>(interval) / period;
      const double whole = std::nearbyint(periods);
      const bool gap =
          whole >= 2 && whole <= kMostLostClocks + 1 && std::abs(periods - whole) < kLostClockTolerance;
      if (gap && filledInARow_ >= kMostFilledInARow && whole == lastGap_) {
        // The clock has slowed to a whole fraction of its tempo: the new clocks start from the
        // latest one, at the new period.
        DropOldest(count_ - 1);
        period_ = static_cast<double>(interval);
      } else if (gap) {
        // The lost clocks stand where the clocks before them say they were due.
        const std::int64_t last = At(count_ - 1);
        for (int k = 1; k < static_cast<int>(whole); ++k) Push(last + std::llround(k * period));
        filled = true;
        filledNow = static_cast<std::size_t>(whole) - 1;
        lastGap_ = whole;
      } else if (count_ < kFirstEstimate && periods > kLongerThanAPeriod) {
        // Before the first estimate (after a start, a silence or a tempo change) the period is
        // known from a few jittered intervals at best, and this one is neither that nor clearly
        // lost clocks: a fit through it would be no tempo at all. Start afresh from this clock,
        // with no period to measure the next interval against: measured against the old one
        // again, a clock that came back slower would start afresh at every clock and never be
        // followed.
        Reset();
        period_ = 0;
      }
    }
  }
  filledInARow_ = filled ? filledInARow_ + 1 : 0;
  lastFilled_ = filledNow;
  lastArrivalNs_ = arrivalNs;
  const bool stray = PushClock(arrivalNs);

  // A tempo change: the latest clocks (sharing their first point with the older ones) against the
  // older ones, once there are enough of those to know their noise. Where the change began among
  // the latest clocks is not known, so only the latest interval is kept. Not on a clock that came
  // after lost ones: the points standing in for them carry no news of a change, and if the tempo
  // did change, the next clock shows it.
  for (const std::size_t recent : {kRecentJump, kRecentDrift}) {
    if (filled || stray || count_ < recent + kFirstEstimate) continue;
    const std::size_t older = count_ - recent + 1;
    const Fit before = FitLine(0, older);
    const Fit latest = FitLine(older - 1, recent);
    const double error = before.residual * std::sqrt(1.0 / before.spread + 1.0 / latest.spread);
    const double difference = std::abs(latest.slope - before.slope);
    if (difference > kLeastChange * before.slope && difference > kChangeSigmas * error) {
      // An interval of a whole number of the older periods is more likely lost clocks than the new
      // period: then the new clocks start from the latest one alone.
      const double latestPeriods = static_cast<double>(At(count_ - 1) - At(count_ - 2)) / before.slope;
      const double whole = std::nearbyint(latestPeriods);
      const bool gap = whole >= 2 && std::abs(latestPeriods - whole) < kLostClockTolerance;
      DropOldest(count_ - (gap ? 1 : 2));
      if (gap) period_ = 0;  // the older period says nothing of the new clocks
      break;
    }
  }

  if (count_ < 2) return std::nullopt;
  const Fit fit = FitLine(0, count_);
  period_ = fit.slope;
  hasLine_ = count_ >= kFirstEstimate && period_ > 0;
  lineLastNs_ = static_cast<double>(At(0)) + fit.last;
  linePushed_ = pushed_;
  if (hasLine_) lineScatter_ = Scatter(fit);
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
  if (!(uncertainty <= kMostUncertainBpm)) return std::nullopt;
  const double step = std::max(kFollowStepBpm, kFollowSigmas * uncertainty);
  if (!(std::abs(estimate - static_cast<double>(bpm)) >= step - 1e-4)) return std::nullopt;
  return std::nearbyint(estimate * 100.0) / 100.0;
}

}  // namespace velmaro
