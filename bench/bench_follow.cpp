// Following a MIDI clock, simulated end to end without a MIDI system: clocks at 132.4 BPM (24 per
// beat) arrive with uniform random jitter of up to +-J, and in some rows a share of them never arrives
// (one at a time, or runs of them, as a server that drops MIDI loses them), a share is stamped a
// period of a 64-frame server off (as a server whose cycle ran late stamps them), or the system
// stalls now and then and delivers the clocks it held back at once; each that arrives goes
// through the estimator, and the tempo
// field is written as the program writes it (to the hundredth, only on a move of 0.01 BPM or more,
// resetting the carried remainder); every 50 ms the transmitter's tick sends a scale tempo. For each
// row, over `runs` runs of different random seeds:
//  - tempo error: the mean tempo the receiver follows over 20 s of steady clock (after 4 s to
//    settle) minus 132.4, as the mean and worst absolute value over the runs;
//  - estimate spread: the worst distance of the tempo field from 132.4 during those 20 s;
//  - field writes per second in steady clock (each resets the carried remainder);
//  - settling: after the clock jumps to 141, the beats until the field stays within 0.05 BPM of 141
//    (mean and worst over the runs);
//  - after the jump: the mean tempo the receiver follows from two beats after the jump to the end
//    (about 17 beats) minus 141, worst absolute value over the runs.
// A plain measurement program: it prints its figures and exits 0. Usage:
//   velmaro_bench_follow [runs, default 20]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/clock_tempo.h"
#include "core/scale.h"
#include "core/tick.h"

namespace {

constexpr double kTickNs = 50e6;

struct RunResult {
  double tempoError;  // mean followed tempo - clock tempo, steady part
  double fieldSpread;
  double writesPerSecond;
  double settleBeats;
  double jumpError;    // mean followed tempo from two beats after the jump on - the new tempo
  double sourceError;  // mean followed tempo, steady part - the clock's own mean tempo over it
};

struct Clocks {
  double jitterMs;
  double lostShare = 0;  // of the clocks, each the first of a run of `lostRun` that never arrives
  int lostRun = 1;
  double strayShare = 0;    // of the clocks, stamped a 64-frame period at 48 kHz early or late
  double stallEveryS = 0;   // every so many seconds the system stalls for `stallMs`: the clocks due
  double stallMs = 0;       // meanwhile arrive together when it ends, a microsecond apart
  double periodJitter = 0;  // each period off by up to this share, as a clock source's own timer
                            // puts it (its clocks then wander off the even grid and stay there)
};

// Whether every write resets the carried remainder (the rule before refinements kept it).
bool resetOnEveryWrite = false;

RunResult Run(const Clocks& clocks, unsigned seed) {
  const double from = 132.4, to = 141.0;
  const double settleS = 4, steadyS = 20, afterJumpS = 8;
  const double jumpAtNs = (settleS + steadyS) * 1e9;
  const double endNs = jumpAtNs + afterJumpS * 1e9;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> jitter(-clocks.jitterMs * 1e6, clocks.jitterMs * 1e6);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uniform_real_distribution<double> periodJitter(-clocks.periodJitter, clocks.periodJitter);
  int lostLeft = 0;
  double firstSteadyDue = -1, lastSteadyDue = 0;
  int steadyClocks = 0;

  velmaro::ClockTempoEstimator estimator;
  float bpm = 150, carry = 0;
  double due = 1e9;  // the next clock's exact time
  double nextTickNs = 1e9;
  double sentSum = 0;
  int sentCount = 0, writes = 0;
  double spread = 0;
  double lastOutsideNs = jumpAtNs;
  double jumpSum = 0;
  int jumpCount = 0;  // the last time after the jump the field was off by > 0.05
  double nextStallNs = clocks.stallEveryS > 0 ? 2e9 : endNs, stallEndNs = 0;
  int stalled = 0;
  while (nextTickNs < endNs || due < endNs) {
    double arrival = due + jitter(random);
    if (clocks.strayShare > 0 && chance(random) < clocks.strayShare)
      arrival += (chance(random) < 0.5 ? -1 : 1) * 64e9 / 48000;
    if (due >= nextStallNs) {
      stallEndNs = nextStallNs + clocks.stallMs * 1e6;
      nextStallNs += clocks.stallEveryS * 1e9;
      stalled = 0;
    }
    if (arrival < stallEndNs) arrival = stallEndNs + 1e3 * stalled++;
    if (arrival <= nextTickNs) {
      const double tempoNow = due < jumpAtNs ? from : to;
      if (due >= settleS * 1e9 && due < jumpAtNs) {
        if (firstSteadyDue < 0) firstSteadyDue = due;
        lastSteadyDue = due;
        ++steadyClocks;
      }
      const double share = clocks.periodJitter > 0 ? periodJitter(random) : 0.0;
      due += 60e9 / (velmaro::kClocksPerBeat * tempoNow) * (1 + share);
      if (lostLeft > 0) {
        --lostLeft;
        continue;
      }
      if (clocks.lostShare > 0 && chance(random) < clocks.lostShare) {
        lostLeft = clocks.lostRun - 1;
        continue;
      }
      if (const auto estimate = estimator.AddClock(std::llround(arrival))) {
        if (const auto written = estimator.Decide(*estimate, bpm)) {
          bpm = static_cast<float>(written->bpm);
          if (!written->keepCarry || resetOnEveryWrite) carry = 0;
          if (arrival > settleS * 1e9 && arrival < jumpAtNs) ++writes;
        }
      }
      continue;
    }
    const velmaro::TickResult tick = velmaro::Tick(bpm, carry);
    carry = tick.carry;
    if (nextTickNs >= settleS * 1e9 && nextTickNs < jumpAtNs) {
      sentSum += velmaro::bpmScale[tick.value];
      ++sentCount;
      spread = std::max(spread, std::abs(bpm - from));
    }
    if (nextTickNs >= jumpAtNs && std::abs(bpm - to) > 0.05) lastOutsideNs = nextTickNs;
    if (nextTickNs >= jumpAtNs + 2 * 60e9 / to) {
      jumpSum += velmaro::bpmScale[tick.value];
      ++jumpCount;
    }
    nextTickNs += kTickNs;
  }
  const double beatNs = 60e9 / to;
  const double sourceTempo =
      60e9 * (steadyClocks - 1) / velmaro::kClocksPerBeat / (lastSteadyDue - firstSteadyDue);
  return {sentSum / sentCount - from, spread,
          writes / steadyS,           (lastOutsideNs - jumpAtNs) / beatNs,
          jumpSum / jumpCount - to,   sentSum / sentCount - sourceTempo};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  resetOnEveryWrite = argc > 2 && std::string(argv[2]) == "reset";
  std::printf("clock 132.4 BPM, then a jump to 141; %d runs per row; 50 ms ticks\n", runs);
  std::printf("%10s %-34s  %16s  %16s  %14s  %12s  %22s  %16s  %14s\n", "jitter", "clocks lost",
              "tempo error mean", "tempo error max", "field spread", "writes/s", "settle beats mean/max",
              "after jump max", "vs source max");
  for (const Clocks clocks :
       {Clocks{0.0}, Clocks{0.1}, Clocks{0.3}, Clocks{1.0}, Clocks{2.0}, Clocks{3.0}, Clocks{0.3, 0.05, 1},
        Clocks{0.3, 0.05, 2}, Clocks{1.0, 0.10, 1}, Clocks{1.0, 0.02, 4}, Clocks{0.3, 0, 1, 0.05},
        Clocks{0.3, 0.02, 1, 0.05}, Clocks{0.3, 0, 1, 0, 1.3, 40}, Clocks{0.0, 0, 1, 0, 0, 0, 0.01},
        Clocks{0.0, 0, 1, 0, 0, 0, 0.03}}) {
    double errSum = 0, errMax = 0, spreadMax = 0, writesSum = 0, settleSum = 0, settleMax = 0, jumpMax = 0;
    double sourceMax = 0;
    for (int r = 0; r < runs; ++r) {
      const RunResult result = Run(clocks, 1000u + static_cast<unsigned>(r));
      errSum += result.tempoError;
      errMax = std::max(errMax, std::abs(result.tempoError));
      spreadMax = std::max(spreadMax, result.fieldSpread);
      writesSum += result.writesPerSecond;
      settleSum += result.settleBeats;
      settleMax = std::max(settleMax, result.settleBeats);
      jumpMax = std::max(jumpMax, std::abs(result.jumpError));
      sourceMax = std::max(sourceMax, std::abs(result.sourceError));
    }
    char lost[48] = "none";
    int at = 0;
    if (clocks.lostShare > 0)
      at = std::snprintf(lost, sizeof lost, "%.0f %%, runs of %d", clocks.lostShare * 100, clocks.lostRun);
    if (clocks.strayShare > 0)
      std::snprintf(lost + at, sizeof lost - static_cast<std::size_t>(at), "%s%.0f %% a period off",
                    at ? "; " : "", clocks.strayShare * 100);
    if (clocks.stallMs > 0)
      std::snprintf(lost, sizeof lost, "%.0f ms stall every %.1f s", clocks.stallMs, clocks.stallEveryS);
    if (clocks.periodJitter > 0)
      std::snprintf(lost, sizeof lost, "periods off by up to %.0f %%", clocks.periodJitter * 100);
    std::printf("+-%5.1f ms %-34s  %+16.4f  %16.4f  %14.3f  %12.2f  %10.2f / %-9.2f  %16.4f  %14.4f\n",
                clocks.jitterMs, lost, errSum / runs, errMax, spreadMax, writesSum / runs, settleSum / runs,
                settleMax, jumpMax, sourceMax);
  }
  return 0;
}
