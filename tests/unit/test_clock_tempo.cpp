#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/clock_tempo.h"
#include "core/scale.h"
#include "core/tick.h"

namespace velmaro {
namespace {

constexpr double kNsPerMinute = 60e9;

// A clock source: clock k is due when the tempo in force has counted k clocks from the start, and
// arrives up to `jitterNs` early or late (uniform, from a fixed seed, so every run sees the same).
struct ClockTrack {
  std::function<double(double beat)> tempoAt;  // BPM at a beat position
  std::int64_t jitterNs = 0;
  std::int64_t pauseAtClock = -1;  // the clock stops before this clock ...
  std::int64_t pauseNs = 0;        // ... for this long, then goes on at the same tempo
  int loseEvery = 0;               // every so many clocks, `loseRun` clocks never arrive
  int loseRun = 1;
  // From the third beat on (once there is a tempo):
  int strayEvery = 0;  // every so many clocks, `strayRun` clocks are stamped ...
  int strayRun = 1;
  std::int64_t strayNs = 0;  // ... this far off (on top of the jitter)
  int stallEvery = 0;        // every so many clocks the system stalls for `stallNs`: clocks due
  std::int64_t stallNs = 0;  // meanwhile arrive together when it ends, a microsecond apart
  double periodJitter = 0;   // each period off by up to this share, as a source's own timer puts it
  unsigned seed = 20240531;  // of the jitter

  struct Arrival {
    double beat;   // where the clock stands in the music
    double tempo;  // the tempo in force when it was sent
    std::int64_t timeNs;
  };

  std::vector<Arrival> Play(int clocks) const {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::int64_t> jitter(-jitterNs, jitterNs);
    std::uniform_real_distribution<double> share(-periodJitter, periodJitter);
    std::vector<Arrival> out;
    double due = 1e9;  // away from 0, as any real time line would be
    std::int64_t stallEnd = 0;
    int stalledAt = 0;
    for (int k = 0; k < clocks; ++k) {
      const double beat = static_cast<double>(k) / kClocksPerBeat;
      if (k == pauseAtClock) due += static_cast<double>(pauseNs);
      std::int64_t at = std::llround(due) + (jitterNs ? jitter(random) : 0);
      const bool following = k >= 2 * kClocksPerBeat;
      if (following && strayEvery > 0 && k % strayEvery < strayRun) at += strayNs;
      if (following && stallEvery > 0 && k % stallEvery == 0) {
        stallEnd = at + stallNs;
        stalledAt = k;
      }
      if (at < stallEnd) at = stallEnd + (k - stalledAt) * 1000;  // in order, a microsecond apart
      if (loseEvery == 0 || k % loseEvery >= loseRun) out.push_back({beat, tempoAt(beat), at});
      due += kNsPerMinute / (kClocksPerBeat * tempoAt(beat)) * (periodJitter > 0 ? 1 + share(random) : 1.0);
    }
    return out;
  }
};

ClockTrack Steady(double bpm, std::int64_t jitterNs = 0) {
  return {[bpm](double) { return bpm; }, jitterNs};
}

ClockTrack Jump(double from, double to, double atBeat, std::int64_t jitterNs) {
  return {[=](double beat) { return beat < atBeat ? from : to; }, jitterNs};
}

// Every estimate, in clock order (nullopt where the estimator gave none).
std::vector<std::optional<double>> Follow(const std::vector<ClockTrack::Arrival>& arrivals) {
  ClockTempoEstimator estimator;
  std::vector<std::optional<double>> out;
  for (const auto& a : arrivals) out.push_back(estimator.AddClock(a.timeNs));
  return out;
}

struct SettledCase {
  std::string name;
  ClockTrack track;
  int clocks;
  int settledFrom;       // the first clock from which every estimate must be within `tolerance`
  double expected;       // BPM
  double tolerance;      // BPM, for each single estimate
  double meanTolerance;  // BPM, for the mean of the settled estimates
};

// Steady and jittered clocks: once settled, each estimate and their mean lie near the clock's tempo.
TEST(ClockTempo, SettlesOnTheClocksTempoAndJitterDoesNotShow) {
  const std::vector<SettledCase> cases = {
      // exact but for the arrival times' whole nanoseconds
      {"steady 120, exact", Steady(120), 200, 11, 120, 1e-5, 1e-5},
      {"steady 132.4, exact", Steady(132.4), 200, 11, 132.4, 1e-5, 1e-5},
      {"steady 512, exact", Steady(512), 200, 11, 512, 1e-5, 1e-5},
      {"steady 16, exact", Steady(16), 100, 11, 16, 1e-5, 1e-5},
      // one 48 kHz frame of quantisation and the jitter of a busy USB interface
      {"132.4, +-0.3 ms", Steady(132.4, 300'000), 24 * 40, 48, 132.4, 0.05, 0.01},
      {"132.4, +-20.8 us (one frame)", Steady(132.4, 20'833), 24 * 40, 11, 132.4, 0.05, 0.005},
      // a few milliseconds per message: single estimates wander a little, their mean does not
      {"132.4, +-2 ms", Steady(132.4, 2'000'000), 24 * 80, 48, 132.4, 0.4, 0.05},
      {"90, +-3 ms", Steady(90, 3'000'000), 24 * 80, 48, 90, 0.4, 0.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto estimates = Follow(c.track.Play(c.clocks));
    double sum = 0;
    int n = 0;
    double worst = 0;
    for (int k = c.settledFrom; k < c.clocks; ++k) {
      ASSERT_TRUE(estimates[k].has_value()) << "no estimate at clock " << k;
      worst = std::max(worst, std::abs(*estimates[k] - c.expected));
      sum += *estimates[k];
      ++n;
    }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_NEAR(sum / n, c.expected, c.meanTolerance);
  }
}

// A MIDI system that loses clocks: a gap is counted as the lost clocks, not taken for one long
// period that would pull every later estimate down until it left the window. Losses may come often
// and close together (a server that drops MIDI whenever a cycle overruns): one clock in seven, the
// first of them within the first half beat, before any estimate; or four in a row.
TEST(ClockTempo, LostClocksDoNotPullTheTempoDown) {
  struct Case {
    int loseEvery, loseRun;
    std::int64_t jitterNs;
  };
  for (const Case c :
       {Case{61, 1, 300'000}, Case{97, 2, 300'000}, Case{61, 1, 2'000'000}, Case{7, 1, 300'000},
        Case{5, 1, 1'000'000}, Case{29, 4, 300'000}, Case{11, 2, 300'000}}) {
    SCOPED_TRACE(std::to_string(c.loseEvery) + " " + std::to_string(c.loseRun) + " " +
                 std::to_string(c.jitterNs));
    ClockTrack track = Steady(141, c.jitterNs);
    track.loseEvery = c.loseEvery;
    track.loseRun = c.loseRun;
    const auto estimates = Follow(track.Play(24 * 40));
    const double tolerance = c.jitterNs > 1'000'000 ? 0.4 : 0.05;
    for (std::size_t k = 48; k < estimates.size(); ++k) {
      ASSERT_TRUE(estimates[k].has_value()) << k;
      EXPECT_NEAR(*estimates[k], 141, tolerance) << "clock " << k;
    }
  }
}

// A MIDI system under load stamps a clock now and then a period or two of its own off (PipeWire's
// JACK library does whenever its cycle ran late; 64 frames are 1.33 ms), or holds every clock back
// while it stalls and delivers them together: one or a few such clocks in a row, early or late, do
// not move the tempo, although they tilt the latest clocks' slope as a tempo change would.
TEST(ClockTempo, StampsOffByAPeriodOrAStallDoNotMoveTheTempo) {
  struct Case {
    std::string name;
    int strayEvery, strayRun;
    std::int64_t strayNs;
    int stallEvery = 0;
    std::int64_t stallNs = 0;
  };
  const Case cases[] = {
      {"one late", 37, 1, 1'333'333},
      {"two late", 53, 2, 1'333'333},
      {"two early", 41, 2, -1'333'333},
      {"three late", 67, 3, 1'333'333},
      {"five, two periods late", 89, 5, 2'666'667},
      {"a 40 ms stall", 0, 0, 0, 71, 40'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClockTrack track = Steady(132.4, 300'000);
    track.strayEvery = c.strayEvery;
    track.strayRun = c.strayRun;
    track.strayNs = c.strayNs;
    track.stallEvery = c.stallEvery;
    track.stallNs = c.stallNs;
    const auto estimates = Follow(track.Play(24 * 40));
    for (std::size_t k = 48; k < estimates.size(); ++k) {
      if (estimates[k]) {
        EXPECT_NEAR(*estimates[k], 132.4, 0.05) << "clock " << k;
      }
    }
    // and the tempo is there nearly all the time
    const auto given =
        std::count_if(estimates.begin() + 48, estimates.end(), [](const auto& e) { return e.has_value(); });
    EXPECT_GE(given, static_cast<long>(estimates.size() - 48) * 9 / 10);
  }
}

// The first clocks give no tempo: one interval, or a few, would let a single late clock through.
TEST(ClockTempo, FirstClocksAfterSilenceGiveNothingUntilHalfABeat) {
  const auto arrivals = Steady(120).Play(30);
  const auto estimates = Follow(arrivals);
  for (int k = 0; k < 11; ++k) EXPECT_FALSE(estimates[k].has_value()) << k;
  ASSERT_TRUE(estimates[11].has_value());
  EXPECT_NEAR(*estimates[11], 120, 1e-5);
}

// A clock that stops and starts again: the silence is no clock period, whether it lasts a beat or
// much longer, and the estimates after it start afresh from the new clocks alone.
TEST(ClockTempo, ASilenceIsNeverTakenForAPeriod) {
  struct Case {
    double bpm;
    std::int64_t pauseNs;
  };
  for (const Case c : {Case{120, 500'000'000}, Case{120, 5'000'000'000}, Case{141, 200'000'000}}) {
    SCOPED_TRACE(c.pauseNs);
    ClockTrack track = Steady(c.bpm);
    track.pauseAtClock = 100;
    track.pauseNs = c.pauseNs;
    const auto estimates = Follow(track.Play(200));
    for (int k = 100; k < 111; ++k) EXPECT_FALSE(estimates[k].has_value()) << k;
    for (int k = 111; k < 200; ++k) {
      ASSERT_TRUE(estimates[k].has_value()) << k;
      EXPECT_NEAR(*estimates[k], c.bpm, 1e-5) << k;
    }
  }
}

// How the old clock gives way to a new tempo: it falls silent for a minute; it stops and starts
// again right away (its transport), two of its periods later; or another device's clock takes over
// in the middle of a clock, on a time line of its own that stands 5 s behind.
enum class Handover { kSilence, kRestart, kDeviceSwitch };

// Whatever the new tempo, a near one, a whole fraction of the old (whose clocks look like lost
// ones at the old period) or far faster, no estimate after the handover lies nearer the old tempo
// than the new one, the first waits for half a beat of clocks that arrived, and the new tempo is
// there within 16 clocks.
TEST(ClockTempo, AfterASilenceARestartOrADeviceSwitchNoEstimateLeansToTheOldTempo) {
  const std::pair<double, double> tempos[] = {{140, 35}, {90, 21},  {60, 240}, {120, 90}, {140, 70},
                                              {140, 60}, {140, 55}, {200, 20}, {20, 200}, {141, 47}};
  for (const Handover how : {Handover::kSilence, Handover::kRestart, Handover::kDeviceSwitch}) {
    for (const auto& [before, after] : tempos) {
      SCOPED_TRACE(std::to_string(static_cast<int>(how)) + ": " + std::to_string(before) + " -> " +
                   std::to_string(after));
      ClockTempoEstimator estimator;
      std::int64_t last = 0;
      for (const auto& a : Steady(before).Play(60)) {
        estimator.AddClock(a.timeNs);
        last = a.timeNs;
      }
      const auto oldPeriod = static_cast<std::int64_t>(kNsPerMinute / (kClocksPerBeat * before));
      std::int64_t next = 0;  // where the new clocks start
      switch (how) {
        case Handover::kSilence:
          next = last + 60'000'000'000;
          break;
        case Handover::kRestart:
          estimator.Restart();
          next = last + 2 * oldPeriod;
          break;
        case Handover::kDeviceSwitch:
          estimator.Reset();
          next = last - 5'000'000'000;
          break;
      }
      const auto arrivals = Steady(after).Play(48);
      int first = -1;
      std::optional<double> latest;
      for (std::size_t k = 0; k < arrivals.size(); ++k) {
        const auto estimate = estimator.AddClock(arrivals[k].timeNs - arrivals[0].timeNs + next);
        if (!estimate) continue;
        if (first < 0) first = static_cast<int>(k);
        EXPECT_LT(std::abs(*estimate - after), std::abs(*estimate - before))
            << "clock " << k << ": " << *estimate << ", uncertainty " << estimator.Uncertainty();
        latest = estimate;
      }
      EXPECT_GE(first, static_cast<int>(ClockTempoEstimator::kFirstEstimate) - 1);
      EXPECT_LE(first, 16) << "the new tempo came too late";
      ASSERT_TRUE(latest.has_value());
      EXPECT_NEAR(*latest, after, 1e-5);
    }
  }
}

// After a restart the period from before stays as a hint: a clock lost right after the clock comes
// back (between its first and second clock, where no interval of its own is known yet) is counted
// as lost, and the first estimate, after half a beat of clocks that arrived, is already the tempo.
TEST(ClockTempo, ARestartKeepsThePeriodAsAHintForAClockLostRightAfter) {
  for (const bool silence : {true, false}) {
    SCOPED_TRACE(silence ? "after a silence" : "after the clock's transport");
    ClockTempoEstimator estimator;
    std::int64_t last = 0;
    for (const auto& a : Steady(120).Play(60)) {
      estimator.AddClock(a.timeNs);
      last = a.timeNs;
    }
    if (!silence) estimator.Restart();
    auto arrivals = Steady(120).Play(40);
    arrivals.erase(arrivals.begin() + 1);
    const std::int64_t next = last + (silence ? 10'000'000'000 : 30'000'000);
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
      const auto estimate = estimator.AddClock(arrivals[k].timeNs - arrivals[0].timeNs + next);
      if (k + 1 < ClockTempoEstimator::kFirstEstimate) {
        EXPECT_FALSE(estimate.has_value()) << k;
        continue;
      }
      ASSERT_TRUE(estimate.has_value()) << k;
      EXPECT_NEAR(*estimate, 120, 1e-5) << k;
    }
  }
}

// A tempo jump is followed within two beats, upwards and downwards, jittered or not.
TEST(ClockTempo, FollowsAJumpWithinTwoBeats) {
  struct Case {
    double from, to;
    std::int64_t jitterNs;
  };
  for (const Case c : {Case{132.4, 141, 300'000}, Case{141, 132.4, 300'000}, Case{132.4, 141, 0},
                       Case{120, 60, 300'000}, Case{100, 100.5, 0}, Case{120, 240, 2'000'000}}) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    const int jumpAt = 24 * 10;
    const auto arrivals = Jump(c.from, c.to, 10, c.jitterNs).Play(jumpAt + 24 * 10);
    const auto estimates = Follow(arrivals);
    // +-2 ms is a fifth of a clock period at 240 BPM: single estimates wander by a few tenths there
    const double tolerance = c.jitterNs > 1'000'000 ? 0.004 * c.to : 0.05;
    // two beats after the jump, every estimate is the new tempo's
    for (std::size_t k = jumpAt + 2 * kClocksPerBeat; k < estimates.size(); ++k) {
      ASSERT_TRUE(estimates[k].has_value()) << k;
      EXPECT_NEAR(*estimates[k], c.to, tolerance) << "clock " << k - jumpAt << " after the jump";
    }
    // and never before it was played does an estimate leave the old tempo
    for (int k = 48; k < jumpAt; ++k) EXPECT_NEAR(*estimates[k], c.from, 0.004 * c.from) << k;
  }
}

// A steady ramp: the estimate keeps up with it, lagging at most by the tempo of two beats ago. Where
// the ramp outruns the older clocks, they are dropped and the tempo holds for up to half a beat.
TEST(ClockTempo, FollowsARampWithoutOvershooting) {
  for (const double perBeat : {2.5, -2.5, 10.0}) {
    SCOPED_TRACE(perBeat);
    const ClockTrack ramp{[perBeat](double beat) { return 120 + perBeat * std::min(beat, 8.0); }, 0};
    const auto arrivals = ramp.Play(24 * 12);
    const auto estimates = Follow(arrivals);
    std::size_t held = 0;
    for (std::size_t k = 48; k < arrivals.size(); ++k) {
      if (!estimates[k]) {
        EXPECT_LT(++held, ClockTempoEstimator::kFirstEstimate) << k;
        continue;
      }
      held = 0;
      const double now = arrivals[k].tempo;
      const double twoBeatsAgo = arrivals[k - 48].tempo;
      EXPECT_GE(*estimates[k], std::min(now, twoBeatsAgo) - 0.01) << k;
      EXPECT_LE(*estimates[k], std::max(now, twoBeatsAgo) + 0.01) << k;
    }
    // once the ramp ends, the estimate settles on where it ended
    ASSERT_TRUE(estimates.back().has_value());
    EXPECT_NEAR(*estimates.back(), 120 + perBeat * 8, 1e-5);
  }
}

// What the performer hears: the clock's estimates written into the field as the program writes
// them, and the tempos the 50 ms tick sends from the field's tempo and its carried remainder.
struct Heard {
  std::vector<std::pair<double, int>> ticks;  // beat of the clock, scale tempo sent
  std::vector<double> writeBeats;             // beats at which the field was written
  std::vector<std::int64_t> writeTimes;       // and when
  float bpm;                                  // in force at the end
};

Heard Transmit(const std::vector<ClockTrack::Arrival>& arrivals) {
  ClockTempoEstimator estimator;
  Heard heard{{}, {}, {}, 150};
  float carry = 0;
  double nextTick = static_cast<double>(arrivals.front().timeNs);
  for (const auto& a : arrivals) {
    for (; nextTick < static_cast<double>(a.timeNs); nextTick += 50e6) {
      const TickResult tick = Tick(heard.bpm, carry);
      carry = tick.carry;
      heard.ticks.emplace_back(a.beat, bpmScale[tick.value]);
    }
    if (const auto estimate = estimator.AddClock(a.timeNs)) {
      if (const auto written = estimator.Decide(*estimate, heard.bpm)) {
        heard.bpm = static_cast<float>(written->bpm);
        if (!written->keepCarry) carry = 0;
        heard.writeBeats.push_back(a.beat);
        heard.writeTimes.push_back(a.timeNs);
      }
    }
  }
  return heard;
}

// The mean tempo sent by the ticks between two beats of the clock.
double MeanSent(const Heard& heard, double fromBeat, double toBeat) {
  double sum = 0;
  int n = 0;
  for (const auto& [beat, tempo] : heard.ticks) {
    if (beat < fromBeat || beat >= toBeat) continue;
    sum += tempo;
    ++n;
  }
  return n ? sum / n : 0.0;
}

// A steady, jittered clock: the field is written seldom, so the carried remainder keeps carrying
// and the tempo followed averages to the clock's.
TEST(ClockTempo, ASteadyJitteredClockLeavesTheCarryAloneAndIsFollowedOnAverage) {
  for (const std::int64_t jitterNs : {300'000, 1'000'000}) {
    SCOPED_TRACE(jitterNs);
    const Heard heard = Transmit(Steady(132.4, jitterNs).Play(24 * 2 * 40));  // 40 s at 132.4 BPM
    const auto writes = std::count_if(heard.writeBeats.begin(), heard.writeBeats.end(),
                                      [](double beat) { return beat >= 8; });  // settled: a few beats in
    EXPECT_LE(writes, 4) << "the carry was reset too often";
    EXPECT_NEAR(MeanSent(heard, 8, 88), 132.4, 0.05);
    EXPECT_NEAR(heard.bpm, 132.4, 0.02);
  }
}

// After a jump the estimate needs a few beats to settle to a hundredth; were each of its moves
// written, the carry would be reset several times a tick and the ticks would send the scale step
// below the new tempo (140 for 141) until then. Only moves beyond the estimate's own uncertainty
// are written, so the carry carries from the first beats after the jump on.
TEST(ClockTempo, AfterAJumpTheFieldIsWrittenSeldomAndTheTempoSentFollows) {
  for (const std::int64_t jitterNs : {0, 300'000, 1'000'000}) {
    SCOPED_TRACE(jitterNs);
    const Heard heard = Transmit(Jump(132.4, 141, 16, jitterNs).Play(24 * 32));
    const auto writes = std::count_if(heard.writeBeats.begin(), heard.writeBeats.end(),
                                      [](double beat) { return beat >= 16 && beat < 24; });
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 4) << "the carry was reset too often while the estimate settled";
    // two beats after the jump on: 8 beats, 68 ticks, over which the carry moves the mean by < 0.06
    EXPECT_NEAR(MeanSent(heard, 18, 26), 141.0, 0.1);
  }
}

// The source's tempo as a listener could know it when the tick after clock `k` went out: a line
// through the follower's window of clocks before it.
double KnownTempo(const std::vector<ClockTrack::Arrival>& arrivals, std::size_t k) {
  const std::size_t n = ClockTempoEstimator::kWindow, first = k - n;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    const double y = static_cast<double>(arrivals[first + i].timeNs - arrivals[first].timeNs);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double nsPerClock =
      (static_cast<double>(n) * sxy - sx * sy) / (static_cast<double>(n) * sxx - sx * sx);
  return kNsPerMinute / (kClocksPerBeat * nsPerClock);
}

// A source whose own timer jitters each period (by up to 1 % or 3 %) wanders off any line, and its
// own tempo over the window with it: the estimate follows that wander, the field is refined at
// most once a second on average, and as the refinements keep the carried remainder, the tempo
// sent over 40 s averages to the source's tempo as a listener could know it (the clocks to come
// are news to any follower). Were the carry reset at each refinement, it would fall short by a
// tenth of a BPM or more. Several sources: the share of jitter found in the window once dropped
// to nothing now and then, and the source's wander then passed for tempo changes (seed 1002 at 1 %
// and 1000 and 1002 at 3 % rewrote the field more than once a second, and 1002 at 3 % averaged
// 0.025 BPM off). And while the jitter was worked out from the window alone, a source whose wander
// cut the window again and again in its first seconds kept it from ever holding enough clocks to
// show the jitter, and its clocks held to the line as stray stamps hid it further: 3243 at 1 %
// wrote the field 56 times in 37 s, 3374 at 3 % 84 times and 0.047 BPM off, 3386 at 3 % 0.061 off.
TEST(ClockTempo, ASourceJitteringItsPeriodsIsFollowedOnAverageWithFewWrites) {
  for (const double share : {0.01, 0.03}) {
    for (const unsigned seed : {20240531u, 1000u, 1001u, 1002u, 1003u, 1004u, 1005u, 1006u, 1007u, 1008u,
                                1009u, 3243u, 3374u, 3386u}) {
      SCOPED_TRACE(testing::Message() << share << " seed " << seed);
      ClockTrack track = Steady(132.4);
      track.periodJitter = share;
      track.seed = seed;
      const auto arrivals = track.Play(24 * 100);  // 45 s
      const Heard heard = Transmit(arrivals);
      const double fromBeat = 17, toBeat = 99;  // 37 s, the window full
      double sent = 0, known = 0;
      int ticks = 0;
      for (const auto& [beat, tempo] : heard.ticks) {
        if (beat < fromBeat || beat >= toBeat) continue;
        sent += tempo;
        known += KnownTempo(arrivals, static_cast<std::size_t>(std::llround(beat * kClocksPerBeat)));
        ++ticks;
      }
      EXPECT_NEAR(sent / ticks, known / ticks, 0.02);
      const auto from = static_cast<std::size_t>(fromBeat * kClocksPerBeat);
      const auto to = static_cast<std::size_t>(toBeat * kClocksPerBeat);
      const double seconds = static_cast<double>(arrivals[to].timeNs - arrivals[from].timeNs) / 1e9;
      const auto writes = std::count_if(heard.writeBeats.begin(), heard.writeBeats.end(),
                                        [&](double beat) { return beat >= fromBeat && beat < toBeat; });
      EXPECT_LE(static_cast<double>(writes), seconds + 1)
          << "the field was rewritten more than once a second";
    }
  }
}

// Which writes keep the carried remainder: refinements of the follower's own tempo (a drift the
// window follows as it slides) do; the first write after a start, a tempo jump, a restart and a
// reset does not.
TEST(ClockTempo, OnlyTheFollowersOwnRefinementsKeepTheCarry) {
  struct Step {
    const char* what;
    double bpm;
    int beats;
    bool keepsCarry;  // the first write in this step
  };
  const Step steps[] = {
      {"start", 120, 2, false},   {"a drift of a hundredth at a time", 120.04, 16, true},
      {"a jump", 141, 4, false},  {"restart", 141.3, 2, false},
      {"reset", 141.6, 2, false},
  };
  ClockTempoEstimator estimator;
  float bpm = 150;
  std::int64_t next = 1'000'000'000;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (std::string(step.what) == "restart") estimator.Restart();
    if (std::string(step.what) == "reset") estimator.Reset();
    const double period = kNsPerMinute / (kClocksPerBeat * step.bpm);
    std::optional<bool> first;
    for (int k = 0; k < step.beats * kClocksPerBeat; ++k, next += std::llround(period)) {
      const auto estimate = estimator.AddClock(next);
      if (!estimate) continue;
      const auto write = estimator.Decide(*estimate, bpm);
      if (!write) continue;
      bpm = static_cast<float>(write->bpm);
      if (!first) first = write->keepCarry;
    }
    ASSERT_TRUE(first.has_value()) << "nothing written";
    EXPECT_EQ(*first, step.keepsCarry);
    EXPECT_NEAR(bpm, step.bpm, 0.015);
  }
}

// Only a move of 0.01 BPM or more, and beyond the estimate's noise, is written, as hundredths; the
// tempo in force is a float.
TEST(ClockTempo, FollowedTempoWritesOnlyMovesOfAHundredth) {
  struct Case {
    double estimate;
    float bpm;
    std::optional<double> written;
    double uncertainty = 0;  // of the estimate, BPM
  };
  const Case cases[] = {
      {132.4, 132.4f, std::nullopt},     // the same tempo: the carry keeps carrying
      {132.4049, 132.4f, std::nullopt},  // jitter below the step
      {132.3951, 132.4f, std::nullopt},
      {132.41, 132.4f, 132.41},              // exactly one step up
      {132.39, 132.4f, 132.39},              // and down
      {132.4151, 132.4f, 132.42},            // to the nearest hundredth
      {132.4, 150.0f, 132.4},                // a new clock
      {141.0, 0.0f, 141.0},                  // from a tempo of 0
      {132.404, 132.41f, std::nullopt},      // hovering between two hundredths does not flip
      {132.45, 132.4f, std::nullopt, 0.03},  // a move within three standard errors is noise
      {132.5, 132.4f, 132.5, 0.03},          // beyond them it is written
      {110.0, 132.4f, std::nullopt, 5.0},    // a fit that is no line says nothing, however far
      {128.0, 132.4f, 128.0, 1.0},           // an uncertainty of a whole BPM still says something
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.estimate);
    const auto got = FollowedTempo(c.estimate, c.bpm, c.uncertainty);
    ASSERT_EQ(got.has_value(), c.written.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.written);
    }
  }
}

}  // namespace
}  // namespace velmaro
