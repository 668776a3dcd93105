#include "core/clock_tempo.h"

#include <algorithm>
#include <cmath>

namespace velmaro {

using namespace clock_tuning;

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

// How far `periods` lies from a whole number of 2 or more periods that may be lost clocks: that
// whole number, or 0 when it is none.
double WholeGap(double periods, double most) {
  const double whole = std::nearbyint(periods);
  return whole >= 2 && whole <= most && std::abs(periods - whole) < kLostClockTolerance ? whole : 0;
}
}  // namespace

// ---- The pipeline ----

std::optional<double> ClockTempoEstimator::AddClock(std::int64_t arrivalNs) {
  const Classified interval = Classify(arrivalNs);
  if (!TakeInterval(interval, arrivalNs)) return std::nullopt;
  ++arrived_;
  Hear(arrivalNs);
  JudgeSourceTimer();
  const bool stray = PushClock(arrivalNs);
  // Not on a clock that came after lost ones: the points standing in for them carry no news of a
  // change, and if the tempo did change, the next clock shows it. Nor on a stray stamp.
  if (interval.kind != Interval::kLost && !stray) CutAtTempoChange();
  return Estimate();
}

void ClockTempoEstimator::Restart() {
  ForgetClocks();
  gaps_ = Gaps{};
}

void ClockTempoEstimator::ForgetClocks() {
  count_ = 0;
  arrived_ = 0;
  uncertainty_ = 0;
  heardCount_ = 0;
  sourceJitter_ = 0;
  sourceJitterFrom_ = 0;
  gaps_.filledInARow = 0;
  line_ = Line{};
  ++run_;
}

// ---- Stage 1: the interval ----

double ClockTempoEstimator::GapPeriod() const {
  if (count_ >= kFirstEstimate) return period_;
  return count_ >= 3 ? TypicalInterval() : period_;
}

ClockTempoEstimator::Classified ClockTempoEstimator::Classify(std::int64_t arrivalNs) const {
  if (count_ == 0) return {Interval::kFirst};
  const std::int64_t sinceLast = arrivalNs - gaps_.lastArrivalNs;
  const auto interval = static_cast<double>(arrivalNs - At(count_ - 1));
  const double limit = count_ >= 2 ? kSilencePeriods * period_ : static_cast<double>(kLongestPeriodNs);
  if (sinceLast < 0 || interval > limit) return {Interval::kSilence};
  // Right on the heels of the clock before, which came after a gap or is judged by a line: the two
  // share a frame, or a stalled system held them back and delivers them at once (a clock that comes
  // back faster after a silence is neither).
  if (period_ > 0 && static_cast<double>(sinceLast) < kBunchedPeriods * period_ &&
      (gaps_.lastFilled > 0 || Judged()))
    return {Interval::kBunched};
  if (count_ < 3 && !(period_ > 0)) return {Interval::kPeriod};
  const double periods = interval / GapPeriod();
  if (const double whole = WholeGap(periods, kMostLostClocks + 1); whole > 0) {
    // The same gap at every clock is a clock that has slowed to a whole fraction of its tempo.
    if (gaps_.filledInARow >= kMostFilledInARow && whole == gaps_.last) return {Interval::kSlower};
    return {Interval::kLost, static_cast<int>(whole) - 1};
  }
  // Before the first estimate the period is known from a few jittered intervals at best, and this
  // one is neither that nor clearly lost clocks: a fit through it would be no tempo at all.
  if (count_ < kFirstEstimate && periods > kLongerThanAPeriod) return {Interval::kUnclear};
  return {Interval::kPeriod};
}

bool ClockTempoEstimator::TakeInterval(const Classified& interval, std::int64_t arrivalNs) {
  std::size_t filled = 0;
  switch (interval.kind) {
    case Interval::kFirst:
    case Interval::kPeriod:
      break;
    case Interval::kSilence:
      // The interval across it is never a period; the period before it stays as the hint.
      if (arrivalNs < gaps_.lastArrivalNs) period_ = 0;  // a time line of its own: no hint
      Restart();
      break;
    case Interval::kBunched:
      if (!TakeBunched()) {
        gaps_.lastArrivalNs = arrivalNs;
        return false;
      }
      break;
    case Interval::kSlower:
      // The new clocks start from the latest one, at the new period.
      period_ = static_cast<double>(arrivalNs - At(count_ - 1));
      DropOldest(count_ - 1);
      arrived_ = 1;
      ++run_;
      break;
    case Interval::kLost:
      FillLost(interval.lost);
      filled = static_cast<std::size_t>(interval.lost);
      break;
    case Interval::kUnclear:
      // Start afresh from this clock, with no period to measure the next interval against: measured
      // against the old one again, a clock that came back slower would start afresh at every clock
      // and never be followed.
      Restart();
      period_ = 0;
      break;
  }
  gaps_.filledInARow = filled > 0 ? gaps_.filledInARow + 1 : 0;
  gaps_.lastFilled = filled;
  gaps_.lastArrivalNs = arrivalNs;
  return true;
}

void ClockTempoEstimator::FillLost(int lost) {
  // The lost clocks stand where the clocks before them say they were due.
  const double period = GapPeriod();
  const std::int64_t last = At(count_ - 1);
  for (int k = 1; k <= lost; ++k) Push(last + std::llround(k * period));
  gaps_.last = lost + 1;
}

bool ClockTempoEstimator::TakeBunched() {
  // The long interval before the first of the bunch was that stall, not lost clocks: it takes the
  // place after the clock before it again, and the clocks held back follow it, one place each, where
  // the line has them due. With no line yet their times say nothing: they are left out, and the
  // first clock after the stall fills in their places as it would for lost ones.
  const bool undo = gaps_.lastFilled > 0 && gaps_.lastFilled < count_;
  if (undo) DropNewest(gaps_.lastFilled + 1);
  if (!Judged()) {
    gaps_.lastFilled = 0;
    gaps_.filledInARow = 0;
    return false;
  }
  if (undo) PushClock(gaps_.lastArrivalNs);
  return true;
}

// ---- Stage 2: the source's timer ----

void ClockTempoEstimator::Hear(std::int64_t arrivalNs) {
  if (heardCount_ == kWindow) {
    heardStart_ = (heardStart_ + 1) % kWindow;
    --heardCount_;
  }
  heard_[(heardStart_ + heardCount_) % kWindow] = arrivalNs;
  ++heardCount_;
}

void ClockTempoEstimator::JudgeSourceTimer() {
  // Not the latest beat (the latest few while there are not yet enough clocks): a tempo change
  // among them would pass for jitter. A source's timer stays the same across its tempo changes:
  // the share found in the largest history so far is kept until one as large, or one of
  // kSourceJitterSettled clocks, says otherwise.
  const std::size_t settled = heardCount_ >= kRecentDrift + kSourceJitterSettled ? heardCount_ - kRecentDrift
                              : heardCount_ > kRecentJump                        ? heardCount_ - kRecentJump
                                                                                 : 0;
  if (settled < kLeastForSourceJitter || !(period_ > 0)) return;
  if (settled < sourceJitterFrom_ && settled < kSourceJitterSettled) return;
  const PeriodJitter found = Judge(HistorySums(settled));
  if (found.standsOut) {
    sourceJitter_ = found.share;
  } else if (found.share < kSourceJitterStillThere * sourceJitter_ || sourceJitter_ == 0) {
    sourceJitter_ = 0;  // else the share found before is still there, hidden for a while
  }
  sourceJitterFrom_ = settled;
}

ClockTempoEstimator::JitterSums& ClockTempoEstimator::JitterSums::operator+=(const JitterSums& other) {
  squares += other.squares;
  products += other.products;
  squaresPerPeriod += other.squaresPerPeriod;
  squaresPerArrival += other.squaresPerArrival;
  productsPerPeriod += other.productsPerPeriod;
  productsPerArrival += other.productsPerArrival;
  intervals += other.intervals;
  return *this;
}

ClockTempoEstimator::JitterSums ClockTempoEstimator::HistorySums(std::size_t n) const {
  // An interval far from the median (a gap of lost clocks, a stall's bunch, a stamp a period off,
  // the step of a jump) is no period of the clock: the runs of clocks between such intervals are
  // taken each on its own.
  const auto interval = [&](std::size_t i) { return static_cast<double>(Heard(i + 1) - Heard(i)); };
  const std::size_t m = n - 1;
  for (std::size_t i = 0; i < m; ++i) intervals_[i] = interval(i);
  const auto end = intervals_.begin() + static_cast<long>(m);
  const auto middle = intervals_.begin() + static_cast<long>(m / 2);
  std::nth_element(intervals_.begin(), middle, end);
  const double median = *middle;
  for (auto it = intervals_.begin(); it != end; ++it) *it = std::abs(*it - median);
  std::nth_element(intervals_.begin(), middle, end);
  const double limit = std::max(1.0, kClipSigmas * 1.4826 * *middle);
  JitterSums sums;
  // Clocks first .. first + points - 1, in pieces of a beat each (the last one takes what is left
  // over): around a line through a longer stretch, a tempo that glided and then held (the end of a
  // ramp) leaves a bend that passes for jitter.
  const auto take = [&](std::size_t first, std::size_t points) {
    if (points < kLeastForSourceJitter) return;
    const std::size_t pieces = std::max<std::size_t>(1, (points - 1) / kJitterPiece);
    for (std::size_t k = 0; k < pieces; ++k) {
      const std::size_t from = first + k * kJitterPiece;
      sums += RunSums(from, k + 1 < pieces ? kJitterPiece + 1 : first + points - from);
    }
  };
  std::size_t first = 0;  // where the run in progress starts
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (std::abs(interval(i) - median) <= limit) continue;
    // Both clocks of the interval go: one of them is off, and its other interval with it, which
    // on its own, near the median but not quite, would pass for a period's jitter.
    if (i > first) take(first, i - first);
    first = i + 2;
  }
  if (n > first) take(first, n - first);
  return sums;
}

namespace {
// The intervals' deviations r from their trend line are M x, where M = I - H takes out the line
// (H = q1 q1' + q2 q2', q1 and q2 the even and the rising unit vectors) and x holds the intervals.
// Jitter of the periods (variance p) makes x's covariance p I, jitter of each arrival (variance a)
// a T, T with 2 on its diagonal and -1 beside it. So the sum of squares r'r comes to
// p tr(M) + a tr(M T) on average, and the sum of neighbouring products r'A r (A with 1/2 beside its
// diagonal) to p tr(M A M) + a tr(M A M T); each trace is a few forms in q1 and q2.
struct TrendAverages {
  double squaresPerPeriod, squaresPerArrival, productsPerPeriod, productsPerArrival;
};
TrendAverages AveragesAfterTrend(std::size_t m) {
  const double n = static_cast<double>(m);
  const double centre = (n - 1) / 2;
  const double rising = std::sqrt(n * (n * n - 1) / 12);  // the length of the centred positions
  const double even = 1 / std::sqrt(n);
  const auto q = [&](int k, std::size_t i) {
    return k == 0 ? even : (static_cast<double>(i) - centre) / rising;
  };
  const auto tq = [&](int k, std::size_t i) {  // (T q_k)_i
    return 2 * q(k, i) - (i > 0 ? q(k, i - 1) : 0) - (i + 1 < m ? q(k, i + 1) : 0);
  };
  // u'A v, u'T v and u'A T v for u = q_k and v = q_l.
  double formA[2][2] = {}, formT[2][2] = {}, formAT[2][2] = {};
  for (int k = 0; k < 2; ++k) {
    for (int l = 0; l < 2; ++l) {
      for (std::size_t i = 0; i < m; ++i) {
        formT[k][l] += q(k, i) * tq(l, i);
        if (i + 1 < m) {
          formA[k][l] += (q(k, i) * q(l, i + 1) + q(k, i + 1) * q(l, i)) / 2;
          formAT[k][l] += (q(k, i) * tq(l, i + 1) + q(k, i + 1) * tq(l, i)) / 2;
        }
      }
    }
  }
  double hT = 0, hA = 0, hAT = 0, hTHA = 0;  // tr(H T), tr(H A), tr(H A T), tr(A H T H)
  for (int k = 0; k < 2; ++k) {
    hT += formT[k][k];
    hA += formA[k][k];
    hAT += formAT[k][k];
    for (int l = 0; l < 2; ++l) hTHA += formT[k][l] * formA[l][k];
  }
  return {n - 2, 2 * n - hT, -hA, -(n - 1) - 2 * hAT + hTHA};
}
}  // namespace

ClockTempoEstimator::JitterSums ClockTempoEstimator::RunSums(std::size_t first, std::size_t n) const {
  // Around the intervals' own trend: a tempo that glides (a ramp) is no jitter.
  const std::size_t m = n - 1;
  const auto interval = [&](std::size_t i) {
    return static_cast<double>(Heard(first + i + 1) - Heard(first + i));
  };
  const auto position = [](std::size_t i) { return static_cast<double>(i); };
  const LineSums trend = SumsOf(m, position, interval);
  const double slope = trend.sxy / trend.sxx;
  const auto off = [&](std::size_t i) {
    return interval(i) - trend.meanY - slope * (static_cast<double>(i) - trend.meanX);
  };
  JitterSums sums;
  const double scale = 1.0 / (trend.meanY * trend.meanY);  // the run's own period
  for (std::size_t i = 0; i < m; ++i) {
    const double d = off(i);
    sums.squares += d * d * scale;
    if (i + 1 < m) sums.products += d * off(i + 1) * scale;
  }
  const TrendAverages averages = AveragesAfterTrend(m);
  sums.squaresPerPeriod = averages.squaresPerPeriod;
  sums.squaresPerArrival = averages.squaresPerArrival;
  sums.productsPerPeriod = averages.productsPerPeriod;
  sums.productsPerArrival = averages.productsPerArrival;
  sums.intervals = static_cast<double>(m);
  return sums;
}

ClockTempoEstimator::PeriodJitter ClockTempoEstimator::Judge(const JitterSums& sums) {
  // The two variances that make both sums what they are on average. The periods' own counts only
  // where it stands well out of each arrival's: arrival jitter alone leaves it a noisy zero.
  if (sums.intervals == 0) return {0, false};
  const double det =
      sums.squaresPerPeriod * sums.productsPerArrival - sums.productsPerPeriod * sums.squaresPerArrival;
  const double periods =
      (sums.squares * sums.productsPerArrival - sums.products * sums.squaresPerArrival) / det;
  const double arrivals =
      (sums.squaresPerPeriod * sums.products - sums.productsPerPeriod * sums.squares) / det;
  // Its own sampling noise is about the intervals' variance over the square root of their number.
  const double noise = sums.squares / sums.intervals / std::sqrt(sums.intervals);
  return {std::max(periods, 0.0),
          periods > std::max({kPeriodJitterStandsOut * arrivals, kPeriodJitterSignificance * noise,
                              kLeastPeriodJitter})};
}

// ---- Stage 3: the clock against the line ----

bool ClockTempoEstimator::PushClock(std::int64_t arrivalNs) {
  // Judged by the line while the window still holds the fit that drew it (no silence, no fresh
  // start since); lost clocks filled in count.
  if (Judged()) {
    const auto sinceLine = static_cast<std::int64_t>(pushed_ + 1) - static_cast<std::int64_t>(line_.pushed);
    return PushJudged(arrivalNs, line_.lastNs + static_cast<double>(sinceLine) * period_);
  }
  line_.strayCount = 0;
  Push(arrivalNs);
  return false;
}

bool ClockTempoEstimator::PushJudged(std::int64_t arrivalNs, double dueNs) {
  const double off = static_cast<double>(arrivalNs) - dueNs;
  // A source whose own timer jitters its periods wanders off any line, most at the newest clock:
  // judged by the scatter alone, its clocks were held to the line one run after another.
  const double wander = kNextClockWander * std::sqrt(sourceJitter_ * static_cast<double>(count_)) * period_;
  const double tolerance = std::max(kLeastStrayNs, kStraySigmas * std::max(line_.scatter, wander));
  auto& strays = line_.strays;
  std::size_t& n = line_.strayCount;
  if (std::abs(off) <= tolerance) {
    // Back on the line: the strays before it were stray stamps, and keep the line's times.
    n = 0;
    Push(arrivalNs);
    return false;
  }
  if (n > 0 && (off > 0) != (strays[0].off > 0)) n = 0;  // the other way: strays of their own
  strays[n++] = {pushed_, arrivalNs, off};
  if (n < kStraysForAChange || (!Growing() && n < kMostStrays)) {
    Push(std::llround(dueNs));
    return true;
  }
  // Clocks in a row have left the line the same way: the tempo changed. Their own times go back
  // where the line's stand (where they are still in the window), and this one joins them.
  const std::uint64_t oldest = pushed_ - count_;
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (strays[k].number >= oldest)
      times_[(start_ + static_cast<std::size_t>(strays[k].number - oldest)) % kWindow] = strays[k].timeNs;
  }
  n = 0;
  Push(arrivalNs);
  return false;
}

bool ClockTempoEstimator::Growing() const {
  // A new tempo takes its clocks further from the old line at every clock; stamps held back by a
  // late cycle or two stay about as far off as the first. So the strays' distances from the line
  // are fitted against their numbers, and they grow when that slope points away from the line by
  // more than kGrowingSigmas standard errors of it, for the jitter the line has seen.
  const auto& strays = line_.strays;
  const LineSums s = SumsOf(
      line_.strayCount,
      [&](std::size_t k) { return static_cast<double>(strays[k].number - strays[0].number); },
      [&](std::size_t k) { return strays[k].off; });
  const double away = (strays[0].off > 0 ? s.sxy : -s.sxy) / s.sxx;
  const double jitter = std::max(line_.scatter, kLeastStrayNs / kStraySigmas);
  return away > kGrowingSigmas * jitter / std::sqrt(s.sxx);
}

// ---- Stage 4: a tempo change ----

void ClockTempoEstimator::CutAtTempoChange() {
  // The latest clocks (sharing their first point with the older ones) against the older ones, once
  // there are enough of those to know their noise. Where the change began among the latest clocks
  // is not known, so only the latest interval is kept.
  if (count_ < kRecentJump + kFirstEstimate) return;
  const double periodVariance = sourceJitter_ * period_ * period_;
  for (const std::size_t recent : {kRecentJump, kRecentDrift}) {
    if (count_ < recent + kFirstEstimate) continue;
    const std::size_t older = count_ - recent + 1;
    const Fit before = FitLine(0, older);
    const Fit latest = FitLine(older - 1, recent);
    // Two kinds of noise: jitter of each arrival, which the residual shows, and a clock source's own
    // timer that jitters its periods, whose clocks wander off any line: the slope of n such clocks
    // varies by about 6 / (5 n) times the periods' variance.
    const double wander = periodVariance * 1.2 * (1.0 / static_cast<double>(older) + 1.0 / recent);
    const double error =
        std::sqrt(before.residual * before.residual * (1.0 / before.spread + 1.0 / latest.spread) + wander);
    const double difference = std::abs(latest.slope - before.slope);
    if (!(difference > kLeastChange * before.slope && difference > kChangeSigmas * error)) continue;
    // An interval of a whole number of the older periods is more likely lost clocks than the new
    // period: then the new clocks start from the latest one alone, and the older period says
    // nothing of them.
    const double latestPeriods = static_cast<double>(At(count_ - 1) - At(count_ - 2)) / before.slope;
    const bool gap = WholeGap(latestPeriods, 1e9) > 0;
    DropOldest(count_ - (gap ? 1 : 2));
    if (gap) period_ = 0;
    ++run_;
    return;
  }
}

// ---- Stage 5: the line and the estimate ----

std::optional<double> ClockTempoEstimator::Estimate() {
  if (count_ < 2) return std::nullopt;
  const Fit fit = FitLine(0, count_);
  period_ = fit.slope;
  line_.has = count_ >= kFirstEstimate && period_ > 0;
  line_.lastNs = static_cast<double>(At(0)) + fit.last;
  line_.pushed = pushed_;
  if (line_.has) line_.scatter = Scatter(fit);
  if (count_ < kFirstEstimate || arrived_ < kFirstEstimate || !(period_ > 0)) return std::nullopt;
  const double tempo = 60e9 / (kClocksPerBeat * period_);
  // The tempo is inversely proportional to the period: a relative error of the slope is the same
  // relative error of the tempo.
  uncertainty_ = tempo * (fit.residual / std::sqrt(fit.spread)) / period_;
  return tempo;
}

// ---- The decision ----

std::optional<double> FollowedTempo(double estimate, float bpm, double uncertainty) {
  // A hair under the step: `bpm` is a float, off its decimal value by up to 3e-5 BPM below 512,
  // and a move of exactly 0.01 must still count.
  if (!(uncertainty <= clock_tuning::kMostUncertainBpm)) return std::nullopt;
  const double step = std::max(clock_tuning::kFollowStepBpm, clock_tuning::kFollowSigmas * uncertainty);
  if (!(std::abs(estimate - static_cast<double>(bpm)) >= step - 1e-4)) return std::nullopt;
  return std::nearbyint(estimate * 100.0) / 100.0;
}

std::optional<ClockTempoEstimator::Write> ClockTempoEstimator::Decide(double estimate, float bpm) {
  const auto tempo = FollowedTempo(estimate, bpm, uncertainty_);
  if (!tempo) return std::nullopt;
  const bool refines = writtenRun_ == run_;
  const std::int64_t now = gaps_.lastArrivalNs;
  // Held back: a refinement, for a source that jitters its periods, once the estimate has settled
  // (kRateLimitedFrom), within a second of the latest write.
  if (refines && sourceJitter_ > 0 && count_ >= kRateLimitedFrom && now - writtenAtNs_ < kLeastRewriteNs)
    return std::nullopt;
  writtenRun_ = run_;
  writtenAtNs_ = now;
  return Write{*tempo, refines};
}

// ---- The window ----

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

void ClockTempoEstimator::DropOldest(std::size_t n) {
  start_ = (start_ + n) % kWindow;
  count_ -= n;
}

void ClockTempoEstimator::DropNewest(std::size_t n) {
  count_ -= n;
  pushed_ -= n;
  while (line_.strayCount > 0 && line_.strays[line_.strayCount - 1].number >= pushed_) --line_.strayCount;
}

}  // namespace velmaro
