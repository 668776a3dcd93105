#pragma once

// Following a MIDI timing clock: the tempo of 24 clocks per quarter note, worked out from the times
// at which the clocks arrived.
//
// A line is fitted (least squares) through the arrival times of the latest clocks against their
// count; its slope is the clock period. The tempo field is only written when the estimate moves by
// a hundredth of a BPM, and every write resets the transmitter's carried remainder, so a steady
// clock must give a steady estimate: the fit takes up to 16 beats, over which the jitter of each
// arrival averages out (two beats would let +-0.3 ms of jitter move the estimate by 0.01 BPM
// several times a second). A tempo change shows first in the latest clocks: when the slope of the
// latest 6 or 24 clocks differs from that of the older ones by more than the older ones' noise can
// explain, the older ones are dropped, so a jump is followed within half a beat or so and a ramp
// with little lag. A MIDI system may lose messages (PipeWire's JACK library does at small quanta,
// often and close together when its cycles overrun): a gap of about two to five periods counts the
// lost clocks, or the one gap would shift every later clock by a period against its count and pull
// the tempo down until it left the window. Such gaps may come one right after another; four equal
// ones in a row are a slower tempo, not losses. A silence of more than five and a half periods
// starts afresh: the interval across it is never taken for a clock period.
//
// A clock may also arrive stamped a little early or late, far beyond the usual jitter: a MIDI
// system under load (PipeWire's JACK library stamps a message a period off whenever its cycle ran
// late), a USB interface that held a message back. One or two such stamps among the latest clocks
// tilt the latest slope enough to pass for a tempo change, and a fit started afresh from them is
// off by a BPM or more. So once there is a fit, a clock far off its line stands in the window
// where the line says it was due; only when clocks in a row have left the line the same way, further
// at every clock or for long, are their own times put back, as the start of a tempo change. A
// system that stalls delivers the clocks it held back at once: the long interval before the first
// of them is then no lost clocks, and the clocks right on its heels take one place each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmaro {

inline constexpr int kClocksPerBeat = 24;

class ClockTempoEstimator {
 public:
  // Clocks (points) in the full window: 16 beats of intervals.
  static constexpr std::size_t kWindow = 16 * kClocksPerBeat + 1;
  // The latest clocks tested for a tempo change against the older ones: a few for a jump, a beat's
  // worth for a slower drift.
  static constexpr std::size_t kRecentJump = 6;
  static constexpr std::size_t kRecentDrift = kClocksPerBeat;
  // Clocks needed after a start before the first estimate: half a beat.
  static constexpr std::size_t kFirstEstimate = kClocksPerBeat / 2;
  // An interval longer than this many clock periods is a silence, not a period.
  static constexpr double kSilencePeriods = 5.5;
  // Longest interval taken for a clock period while no period is known yet (5 BPM).
  static constexpr std::int64_t kLongestPeriodNs = 500'000'000;
  // The latest intervals whose median is the typical one that a gap is measured against: a few lost
  // clocks among them do not move it.
  static constexpr std::size_t kTypicalOf = 12;

  // Takes the arrival time of one clock, in nanoseconds on any time line that never runs backwards,
  // and returns the tempo in BPM once enough clocks have arrived since the start or the last
  // silence; nothing before.
  std::optional<double> AddClock(std::int64_t arrivalNs);

  // Clocks in a row off the fit's line, all the same way, that are a tempo change, not stray stamps:
  // kStraysForAChange if they go further off clock by clock, as a new tempo's do; else kMostStrays.
  static constexpr std::size_t kStraysForAChange = 3;
  static constexpr std::size_t kMostStrays = 6;

  // Forgets every clock.
  void Reset() {
    count_ = 0;
    uncertainty_ = 0;
    filledInARow_ = 0;
    strays_ = 0;
    hasLine_ = false;
  }

  // The standard error, in BPM, of the estimate AddClock returned last: large right after a start or
  // a tempo change, when the fit has few clocks, and shrinking as they add up.
  double Uncertainty() const { return uncertainty_; }

 private:
  struct Fit {
    double slope;     // ns per clock
    double residual;  // standard deviation of the arrivals around the line, ns
    double spread;    // sum of the squared distances of the counts from their mean
    double last;      // the line's time at the last point, relative to the first point's time
  };
  // Least squares through the points first .. first + n - 1 of the window (n >= 2).
  Fit FitLine(std::size_t first, std::size_t n) const;
  std::int64_t At(std::size_t i) const { return times_[(start_ + i) % kWindow]; }
  // How far the window's points scatter around the fit's line, robustly (ns).
  double Scatter(const Fit& fit);
  // The median of the latest kTypicalOf intervals (of all of them while there are fewer).
  double TypicalInterval() const;
  void DropOldest(std::size_t n);
  void Push(std::int64_t timeNs);
  // Pushes a clock that the latest fit's line has due at `dueNs`: its own time if it lies near
  // there, else the line's time while it may still be a stray stamp. Returns whether the line's
  // time was pushed.
  bool PushJudged(std::int64_t arrivalNs, double dueNs);
  // Whether the strays go further from the line clock by clock (kStraysForAChange of them or more).
  bool Growing() const;
  // Pushes a clock that is no silence and whose lost clocks are filled in: judged by the line
  // where there is one, as it is otherwise. Returns whether the line's time was pushed.
  bool PushClock(std::int64_t arrivalNs);
  // Takes back the newest n points.
  void DropNewest(std::size_t n);

  std::array<std::int64_t, kWindow> times_{};
  std::size_t start_ = 0;     // where the oldest point sits in times_
  std::size_t count_ = 0;     // points in the window
  std::uint64_t pushed_ = 0;  // points ever pushed: the newest one's number, plus one
  double period_ = 0;         // ns per clock by the last fit of two points or more
  double uncertainty_ = 0;
  int filledInARow_ = 0;            // the latest clocks that came after a gap taken for lost clocks
  double lastGap_ = 0;              // the latest such gap, in periods
  std::size_t lastFilled_ = 0;      // points filled in for lost clocks before the latest clock
  std::int64_t lastArrivalNs_ = 0;  // the latest clock's own time

  // The latest fit's line, to judge the next clock by: its time at the window's last point, and how
  // far the points scatter around it (ns). Only a fit of kFirstEstimate points or more has one.
  bool hasLine_ = false;
  double lineLastNs_ = 0;
  std::uint64_t linePushed_ = 0;  // pushed_ when the line was drawn
  double lineScatter_ = 0;
  std::array<double, kWindow> distances_{};  // Scatter's own
  // The latest clocks that left the line, all the same way, in a row: their numbers and own times;
  // the window holds the line's times for them.
  struct Stray {
    std::uint64_t number;
    std::int64_t timeNs;
    double off;  // from the line, ns
  };
  std::array<Stray, kMostStrays> strayList_{};
  std::size_t strays_ = 0;
};

// Smallest move of the estimate that is written into the tempo field: a steady clock must leave the
// transmitter's carried remainder alone instead of resetting it twenty times a second.
inline constexpr double kFollowStepBpm = 0.01;

// How many standard errors an estimate must move before it is written. While the fit still has few
// clocks (after a start or a jump) each new clock moves the estimate by more than a hundredth; writing
// every such move would reset the carried remainder several times a tick, and the tick would send
// the scale step below the tempo all along (up to 4 BPM slow) until the estimate settles.
inline constexpr double kFollowSigmas = 3.0;

// An estimate less certain than this is never written: a fit whose clocks do not lie on a line (a
// burst of lost clocks, stamps a period off) says little of the tempo, and the next clocks show
// which way it goes.
inline constexpr double kMostUncertainBpm = 1.0;

// The tempo to write for a clock estimate, given the tempo in force: the estimate to the nearest
// hundredth of a BPM (the field stays readable, and the tempo sent is off by at most 0.005 BPM)
// once it has moved at least kFollowStepBpm, and at least kFollowSigmas times the estimate's
// `uncertainty` (BPM), away from `bpm`; nothing otherwise.
std::optional<double> FollowedTempo(double estimate, float bpm, double uncertainty = 0.0);

}  // namespace velmaro
