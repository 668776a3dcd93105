#pragma once

// Following a MIDI timing clock: the tempo of 24 clocks per quarter note, worked out from the times
// at which the clocks arrived.
//
// A line is fitted (least squares) through the arrival times of the latest clocks against their
// count; its slope is the clock period. Each clock goes through a short pipeline (AddClock):
//
//  1. Classify the interval since the clock before: a period, a silence, a clock right on the heels
//     of the one before (a stall's bunch), a gap of lost clocks, or a clock that has slowed to a
//     whole fraction of its tempo. A MIDI system may lose messages (PipeWire's JACK library does at
//     small quanta, often and close together when its cycles overrun): a gap of about two to five
//     periods counts the lost clocks, or the one gap would shift every later clock by a period
//     against its count and pull the tempo down until it left the window. Four equal gaps in a row
//     are a slower tempo, not losses. A silence of more than five and a half periods starts afresh:
//     the interval across it is never taken for a clock period.
//  2. Judge the source's timer: a clock source whose own timer jitters its periods (rather than
//     each arrival) wanders off any line, and its wander must not pass for tempo changes or stray
//     stamps. How much its periods jitter is worked out from the raw arrivals since the last start,
//     a history of its own that tempo changes do not cut.
//  3. Judge the clock against the line: a MIDI system under load stamps a clock a period off now and
//     then, a USB interface holds one back. One or two such stamps among the latest clocks tilt the
//     latest slope enough to pass for a tempo change. So once there is a line, a clock far off it
//     stands in the window where the line says it was due; only when clocks in a row have left the
//     line the same way, further at every clock or for long, are their own times put back, as the
//     start of a tempo change.
//  4. Detect a tempo change: when the slope of the latest 6 or 24 clocks differs from that of the
//     older ones by more than the older ones' noise can explain, the older ones are dropped, so a
//     jump is followed within half a beat or so and a ramp with little lag.
//  5. Fit the line through up to 16 beats of clocks, over which the jitter of each arrival averages
//     out, and give the tempo once enough clocks have arrived since the last start.
//
// Whether an estimate is written into the tempo field, and whether that write keeps the
// transmitter's carried remainder, is decided after the pipeline (Decide): a refinement of the
// tempo the follower wrote before keeps it, a new tempo starts it afresh.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmaro {

inline constexpr int kClocksPerBeat = 24;

// Every tuning constant of the follower, with the reason for its value.
namespace clock_tuning {
// Clocks (points) in the full window: 16 beats of intervals. Over them the jitter of each arrival
// averages out (two beats would let +-0.3 ms of jitter move the estimate by 0.01 BPM several times
// a second).
inline constexpr std::size_t kWindow = 16 * kClocksPerBeat + 1;
// Clocks that must have arrived after a start, a silence or a reset before the first estimate:
// half a beat. Counted as clocks that arrived, not as points in the window: points filled in for
// lost clocks carry the old period, and would let the old tempo through.
inline constexpr std::size_t kFirstEstimate = kClocksPerBeat / 2;

// -- Classifying the interval --
// An interval longer than this many clock periods is a silence, not a period.
inline constexpr double kSilencePeriods = 5.5;
// Longest interval taken for a clock period while no period is known yet (5 BPM).
inline constexpr std::int64_t kLongestPeriodNs = 500'000'000;
// The latest intervals whose median is the typical one that a gap is measured against: a few lost
// clocks among them do not move it.
inline constexpr std::size_t kTypicalOf = 12;
// A gap counts as lost clocks when it lies this close to a whole number (2 to 5) of periods; jitter
// of a few milliseconds keeps ordinary intervals well away from that.
inline constexpr double kLostClockTolerance = 0.3;
inline constexpr double kMostLostClocks = 4;
// Gaps in a row that may still be losses. A server that drops one message in twenty loses clocks
// close together now and then; a clock that has slowed to a whole fraction of its tempo shows the
// same gap at every clock, and the fourth such one in a row says so.
inline constexpr int kMostFilledInARow = 3;
// An interval this many periods long or longer is no period of the same clock.
inline constexpr double kLongerThanAPeriod = 1.5;
// A clock less than this many periods after the one before came right on its heels.
inline constexpr double kBunchedPeriods = 0.25;

// -- Judging the clock against the line --
// A clock lies off the fit's line when it is further from it than this many times the scatter of
// the clocks around it (the standard deviation for jitter that is normally distributed), and than
// kLeastStrayNs: a clock with next to no jitter must not make a stray stamp of every rounding, and
// a tempo change of a fraction of a BPM must not hold its clocks back for long. A stamp a PipeWire
// period (1.3 ms at 64 frames) off is further than both. Strays grow (are a new tempo) when their
// distances rise by more than kGrowingSigmas standard errors per clock.
inline constexpr double kStraySigmas = 4.0;
inline constexpr double kLeastStrayNs = 500'000;
inline constexpr double kGrowingSigmas = 3.0;
// How far the next clock of a source that jitters its periods lies from a line through n of its
// clocks, in units of sqrt(n) times the periods' standard deviation (measured: 0.37 from 96 clocks
// on, 0.44 at 12): its clocks are a random walk around their tempo.
inline constexpr double kNextClockWander = 0.4;
// Clocks in a row off the line, all the same way, that are a tempo change, not stray stamps:
// kStraysForAChange if they go further off clock by clock, as a new tempo's do; else kMostStrays.
inline constexpr std::size_t kStraysForAChange = 3;
inline constexpr std::size_t kMostStrays = 6;

// -- Detecting a tempo change --
// The latest clocks tested for a tempo change against the older ones: a few for a jump, a beat's
// worth for a slower drift.
inline constexpr std::size_t kRecentJump = 6;
inline constexpr std::size_t kRecentDrift = kClocksPerBeat;
// A change of the period smaller than this share is left to the sliding window, however clean the
// clock: it keeps a clock whose stamps carry no noise at all from restarting at every rounding.
inline constexpr double kLeastChange = 0.001;
// How many standard errors of the two slopes a difference must reach to count as a tempo change.
inline constexpr double kChangeSigmas = 5.0;

// -- Judging the source's timer --
// Intervals further than this many (robust) standard deviations from the median are left out
// before the periods' own jitter is worked out from them: a gap of lost clocks, a stall's bunch or
// a stamp a period off is no period of the clock, and must not pass for a jittering timer.
inline constexpr double kClipSigmas = 5.0;
// The periods' own jitter counts only where its variance is this many times that of each arrival's
// jitter: arrival jitter alone (and a few stray stamps) leave the estimate of it a noisy zero, while
// a source's jittering timer (a percent of each period) stands out by orders of magnitude.
inline constexpr double kPeriodJitterStandsOut = 4.0;
// ... and where it stands out of its own sampling noise by this many times the intervals' variance
// over the square root of their number: with arrival jitter alone, the estimate from 24 intervals
// still passed twice that in 7 % of windows, and a source with stray stamps got a share now and
// then that slowed its following of a jump.
inline constexpr double kPeriodJitterSignificance = 6.0;
// A jitter of the periods below this share of the period squared (a standard deviation of 0.1 %,
// 11 us a clock at 132 BPM) moves no clock measurably, and a clock with none at all, whose tempo
// bends (the end of a ramp), shows a trace of it.
inline constexpr double kLeastPeriodJitter = 1e-6;
// The history is taken in pieces of this many intervals, each around a line of its own.
inline constexpr std::size_t kJitterPiece = kClocksPerBeat;
// Clocks in a row the periods' jitter is worked out from: at least kLeastForSourceJitter (a beat
// and a half; fewer say too little to tell the two kinds of jitter apart, more leave a source's
// wander to pass for tempo changes for longer), and a share found in kSourceJitterSettled (two
// beats) or more is trusted over one from a larger history before it.
inline constexpr std::size_t kLeastForSourceJitter = 3 * kClocksPerBeat / 2;
inline constexpr std::size_t kSourceJitterSettled = 2 * kClocksPerBeat;
// A share found before is kept while a later window, whose own jitter does not stand out, still
// shows at least this much of it: clocks held to the line in a row (taken for stray stamps) make
// neighbouring intervals covary and hide it now and then, and with it gone the wander of such a
// source passed for tempo changes (at 3 %, the field thrown a third of a BPM either way and written
// three times a second). A spurious share from arrival jitter alone is not kept: the next windows
// show next to none of it.
inline constexpr double kSourceJitterStillThere = 0.5;

// -- Deciding whether to write --
// Smallest move of the estimate that is written into the tempo field: the field stays readable, and
// a steady clock does not rewrite it twenty times a second.
inline constexpr double kFollowStepBpm = 0.01;
// How many standard errors an estimate must move before it is written. While the fit still has few
// clocks (after a start or a jump) each new clock moves the estimate by more than a hundredth;
// writing every such move would rewrite the field several times a tick.
inline constexpr double kFollowSigmas = 3.0;
// A clock source whose own timer jitters its periods (rather than each arrival) wanders off any
// line: the estimate moves by a few hundredths all the time, as the source's own tempo over the
// window does. A refinement of the follower's own tempo then waits until kLeastRewriteNs have
// passed since the latest write: a field rewritten several times a second cannot be read, and the
// carried remainder that refinements keep lets the tempo sent average out to the source's meanwhile.
inline constexpr std::int64_t kLeastRewriteNs = 1'000'000'000;
// Only once the window holds this many clocks since the latest start or tempo change: while the
// estimate settles after a jump every hundredth it moves towards the new tempo is written at once
// (a tempo change that goes on, a ramp, starts afresh as it shows and is written at once too).
// Four beats: by then such a source's estimate has come within its own wander (half a window, as
// before, wrote the field four times a second for seconds after each start).
inline constexpr std::size_t kRateLimitedFrom = 4 * kClocksPerBeat;
// An estimate less certain than this is never written: a fit whose clocks do not lie on a line (a
// burst of lost clocks, stamps a period off) says little of the tempo, and the next clocks show
// which way it goes.
inline constexpr double kMostUncertainBpm = 1.0;
}  // namespace clock_tuning

// Kept under their old names: callers and tests read them here.
inline constexpr double kFollowStepBpm = clock_tuning::kFollowStepBpm;
inline constexpr double kFollowSigmas = clock_tuning::kFollowSigmas;
inline constexpr double kMostUncertainBpm = clock_tuning::kMostUncertainBpm;

// The tempo to write for a clock estimate, given the tempo in force: the estimate to the nearest
// hundredth of a BPM (the field stays readable, and the tempo sent is off by at most 0.005 BPM)
// once it has moved at least kFollowStepBpm, and at least kFollowSigmas times the estimate's
// `uncertainty` (BPM), away from `bpm`; nothing otherwise.
std::optional<double> FollowedTempo(double estimate, float bpm, double uncertainty = 0.0);

class ClockTempoEstimator {
 public:
  static constexpr std::size_t kWindow = clock_tuning::kWindow;
  static constexpr std::size_t kFirstEstimate = clock_tuning::kFirstEstimate;

  // Takes the arrival time of one clock, in nanoseconds on any time line that never runs backwards,
  // and returns the tempo in BPM once kFirstEstimate clocks have arrived since the start, the last
  // silence, restart or reset; nothing before.
  std::optional<double> AddClock(std::int64_t arrivalNs);

  // Forgets everything: another device's clock, on a time line and at a tempo of its own.
  void Reset() { *this = ClockTempoEstimator(); }

  // The same clock stopped and goes on (a silence, or the clock's own Stop, Start or Continue): the
  // clocks so far are forgotten, and no interval is measured across the stop; only their period
  // stays, as a hint for the first few intervals, so that a clock lost right after the clock comes
  // back is counted as lost. The first estimate waits for kFirstEstimate clocks as after a reset.
  void Restart();

  // The standard error, in BPM, of the estimate AddClock returned last: large right after a start or
  // a tempo change, when the fit has few clocks, and shrinking as they add up.
  double Uncertainty() const { return uncertainty_; }

  // What to write into the tempo field for the latest estimate, given the tempo in force.
  struct Write {
    double bpm;      // to the hundredth, as FollowedTempo gives it
    bool keepCarry;  // a refinement of the tempo this follower wrote before, since no new start
  };
  // The decision stage: FollowedTempo for the latest estimate, and whether the write only refines
  // the follower's own earlier write (the same clock, no restart and no tempo change since). Such a
  // write keeps the transmitter's carried remainder: the carry is how far the tempos sent fall short
  // of those wanted, and a change of a few hundredths leaves that account valid, while resetting it
  // at every refinement would drop up to a scale step each time and pull the average down. Records
  // the write; call it only for an estimate that will be written when it returns one.
  std::optional<Write> Decide(double estimate, float bpm);

 private:
  // -- The window of points: one per clock, lost clocks filled in --
  struct Fit {
    double slope;     // ns per clock
    double residual;  // standard deviation of the arrivals around the line, ns
    double spread;    // sum of the squared distances of the counts from their mean
    double last;      // the line's time at the last point, relative to the first point's time
  };
  // Least squares through the points first .. first + n - 1 of the window (n >= 2).
  Fit FitLine(std::size_t first, std::size_t n) const;
  std::int64_t At(std::size_t i) const { return times_[(start_ + i) % kWindow]; }
  void Push(std::int64_t timeNs);
  void DropOldest(std::size_t n);
  void DropNewest(std::size_t n);  // takes back the newest n points
  // The median of the latest kTypicalOf intervals (of all of them while there are fewer).
  double TypicalInterval() const;
  // How far the window's points scatter around the fit's line, robustly (ns).
  double Scatter(const Fit& fit);
  // Forgets the clocks but keeps `period_` (the hint) as it is.
  void ForgetClocks();

  // -- Stage 1: the interval since the clock before --
  enum class Interval { kFirst, kPeriod, kSilence, kBunched, kLost, kSlower, kUnclear };
  struct Classified {
    Interval kind;
    int lost = 0;  // kLost: clocks lost in the gap
  };
  Classified Classify(std::int64_t arrivalNs) const;
  // The period a gap is measured against: the fit's once there is one, which the jitter of single
  // intervals does not move; before that (after a start, a silence or a tempo change) the typical
  // one of the few intervals there are, so that a clock lost among them does not pass for a period
  // itself; right after a restart, the period from before it (the hint).
  double GapPeriod() const;
  // Acts on the interval's kind; false when the clock is to be left out.
  bool TakeInterval(const Classified& interval, std::int64_t arrivalNs);
  void FillLost(int lost);
  // A stall's bunch: the long interval before the first of them was the stall, not lost clocks.
  bool TakeBunched();
  bool Judged() const { return line_.has && count_ >= kFirstEstimate; }

  // -- Stage 2: the source's timer --
  // What the intervals of a run of clocks say of the two kinds of jitter: the sum of their squared
  // deviations from their own trend and the sum of the products of neighbouring deviations, each
  // as a share of the period squared, and what each sum comes to on average per unit of the
  // periods' own variance and per unit of each arrival's. Taking out the trend takes a share of both
  // with it, the more the fewer the clocks; the averages account for that, so that the sums of
  // several runs add up to one estimate.
  struct JitterSums {
    double squares = 0, products = 0;
    double squaresPerPeriod = 0, squaresPerArrival = 0;
    double productsPerPeriod = 0, productsPerArrival = 0;
    double intervals = 0;
    JitterSums& operator+=(const JitterSums& other);
  };
  // The variance of the clock periods themselves, as a share of the period squared, apart from the
  // jitter of each arrival, and whether it stands out of that jitter and its own noise.
  struct PeriodJitter {
    double share;
    bool standsOut;
  };
  std::int64_t Heard(std::size_t i) const { return heard_[(heardStart_ + i) % kWindow]; }
  void Hear(std::int64_t arrivalNs);
  // Worked out from the history once it holds enough clocks besides the latest few (a tempo change
  // among those would pass for jitter); kept while a later history still shows half of it.
  void JudgeSourceTimer();
  // The sums over the first n clocks heard, taken in each run of at least kLeastForSourceJitter
  // clocks whose intervals lie near the median.
  JitterSums HistorySums(std::size_t n) const;
  JitterSums RunSums(std::size_t first, std::size_t n) const;  // clocks first .. first + n - 1
  static PeriodJitter Judge(const JitterSums& sums);

  // -- Stage 3: the clock against the line --
  // Pushes a clock that is no silence and whose lost clocks are filled in: judged by the line
  // where there is one, as it is otherwise. Returns whether the line's time was pushed.
  bool PushClock(std::int64_t arrivalNs);
  // Pushes a clock that the latest fit's line has due at `dueNs`: its own time if it lies near
  // there, else the line's time while it may still be a stray stamp.
  bool PushJudged(std::int64_t arrivalNs, double dueNs);
  // Whether the strays go further from the line clock by clock (kStraysForAChange of them or more).
  bool Growing() const;

  // -- Stage 4: a tempo change cuts the older clocks off --
  void CutAtTempoChange();

  // -- Stage 5: the line and the estimate --
  std::optional<double> Estimate();

  std::array<std::int64_t, kWindow> times_{};
  std::size_t start_ = 0;                    // where the oldest point sits in times_
  std::size_t count_ = 0;                    // points in the window
  std::uint64_t pushed_ = 0;                 // points ever pushed: the newest one's number, plus one
  std::array<double, kWindow> distances_{};  // Scatter's own

  double period_ = 0;        // ns per clock by the last fit of two points or more; the hint after a restart
  std::size_t arrived_ = 0;  // clocks that arrived since the last start, silence, restart or reset
  double uncertainty_ = 0;
  // Stage 2's own: every clock that arrived since the last start, as it arrived, the latest
  // kWindow of them; the variance of the source's own periods, as a share of the period squared
  // (nonzero for a source that jitters its periods), and the clocks it was worked out from.
  std::array<std::int64_t, kWindow> heard_{};
  std::size_t heardStart_ = 0, heardCount_ = 0;
  mutable std::array<double, kWindow> intervals_{};  // HistorySums' own
  double sourceJitter_ = 0;
  std::size_t sourceJitterFrom_ = 0;

  // Stage 1's own: the gaps taken for lost clocks.
  struct Gaps {
    int filledInARow = 0;            // the latest clocks that came after a gap taken for lost clocks
    double last = 0;                 // the latest such gap, in periods
    std::size_t lastFilled = 0;      // points filled in for lost clocks before the latest clock
    std::int64_t lastArrivalNs = 0;  // the latest clock's own time
  } gaps_;

  // Stage 3's own: the latest fit's line, to judge the next clock by, and the clocks that left it.
  // Only a fit of kFirstEstimate points or more has one.
  struct Stray {
    std::uint64_t number;
    std::int64_t timeNs;
    double off;  // from the line, ns
  };
  struct Line {
    bool has = false;
    double lastNs = 0;         // its time at the window's last point
    std::uint64_t pushed = 0;  // pushed_ when the line was drawn
    double scatter = 0;        // how far the points scatter around it, ns
    // The latest clocks that left the line, all the same way, in a row; the window holds the
    // line's times for them.
    std::array<Stray, clock_tuning::kMostStrays> strays{};
    std::size_t strayCount = 0;
  } line_;

  // The decision's own: each start afresh (restart, silence, tempo change) begins a new run.
  std::uint64_t run_ = 1;
  std::uint64_t writtenRun_ = 0;  // the run of the latest estimate written
  std::int64_t writtenAtNs_ = 0;  // the arrival time of the clock whose estimate was written last
};

}  // namespace velmaro
