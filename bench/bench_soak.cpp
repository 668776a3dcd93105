// A long run of the real program as a performer uses it: the velmaro executable (offscreen, from a
// temporary folder whose preferences file chooses the peer "korrin", ticks the transmitter and sets
// 150 BPM) against a private JACK server (dummy driver, 64 frames at 48 kHz), with its remote control
// driven by the same peer: every 4 s a step up by 1 BPM (note 50, velocity 16), 2 s later a step down
// by 1 (note 48), and every 30 s a pitch bend that drops the tempo by 10 BPM for 100 ms.
// It records, for the ticks that arrive at the peer:
//  - missed ticks (a 50 ms slot with nothing in it) and the maximum deviation of an interval from 50 ms;
//  - drift: how far the ticks' phase moved from the first tenth of the run to the last (medians);
//  - the velmaro process's CPU share of one core (utime + stime over wall time), per minute and overall;
//  - its resident memory at the start, the end and the highest seen.
// A plain measurement program, not a test: it prints its figures and exits 0. Usage:
//   velmaro_bench_soak [seconds, default 1800]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "program_folder.h"
#include "sandbox/private_jack.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmaro::test::JackPeer;
using namespace velmaro::bench;
constexpr double kTickMs = 50.0;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct TickFigures {
  std::size_t ticks = 0, missed = 0;
  double medianDev = 0, p99Dev = 0, maxDev = 0, driftMs = 0;
};

TickFigures Measure(const std::vector<JackPeer::Message>& got) {
  TickFigures f;
  f.ticks = got.size();
  if (got.size() < 20) return f;
  std::vector<double> dev;
  for (std::size_t i = 1; i < got.size(); ++i)
    dev.push_back(std::abs(Ms(got[i].arrival - got[i - 1].arrival) - kTickMs));
  std::sort(dev.begin(), dev.end());
  f.medianDev = dev[dev.size() / 2];
  f.p99Dev = dev[std::min(dev.size() - 1, static_cast<std::size_t>(std::ceil(dev.size() * 0.99)) - 1)];
  f.maxDev = dev.back();
  // Each tick belongs to the 50 ms slot nearest its arrival; a skipped deadline leaves a slot empty
  // and must not pass for 50 ms of drift.
  std::vector<double> phase;
  long lastSlot = 0;
  for (const auto& m : got) {
    const double ms = Ms(m.arrival - got[0].arrival);
    lastSlot = std::lround(ms / kTickMs);
    phase.push_back(ms - static_cast<double>(lastSlot) * kTickMs);
  }
  f.missed = static_cast<std::size_t>(lastSlot + 1) - got.size();
  const auto tenth = static_cast<long>(std::max<std::size_t>(1, phase.size() / 10));
  f.driftMs = Median({phase.end() - tenth, phase.end()}) - Median({phase.begin(), phase.begin() + tenth});
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  velmaro::sandbox::EnterPrivateJackNamespace();  // before any thread: our server shares nothing
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1800.0;
  velmaro::test::JackServer server;
  JackPeer korrin("korrin", JackPeer::kInput | JackPeer::kOutput);  // its out port is velmaro's input

  // On, output 0 channel 1, input 0 channel 1, no dump, 150 BPM, 100 ms corrections.
  const ProgramFolder folder("soak", 150.0f);
  const pid_t pid = folder.startSendingTo(korrin);
  if (pid < 0) return 1;

  std::printf("soak: %.0f s of ticks with the remote driven, JACK dummy driver, 64 frames at 48 kHz\n",
              seconds);
  std::printf("load average at start: %.2f (2 cores shared with other work)\n", LoadAverage());
  std::printf("%8s %8s %10s %10s\n", "minute", "ticks", "CPU %", "RSS kB");
  const auto begin = korrin.received().size();
  const long rssStart = ResidentKb(pid);
  const long anonStart = ResidentSplit(pid).anon;
  long rssMax = rssStart;
  CpuShare overall(pid), minute(pid);
  const auto start = Clock::now();
  int steps = 0, bends = 0;
  for (int s = 1; s <= static_cast<int>(seconds); ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    if (s % 2 == 0) {
      korrin.send({0x90, static_cast<std::uint8_t>(s % 4 == 0 ? 50 : 48), 16});
      ++steps;
    }
    if (s % 30 == 15) {
      korrin.send({0xE0, 0, 54});  // high part 54: 64 - 10 BPM
      ++bends;
    }
    rssMax = std::max(rssMax, ResidentKb(pid));
    if (s % 60 == 0) {
      std::printf("%8d %8zu %10.3f %10ld\n", s / 60, korrin.received().size() - begin, minute.share(),
                  ResidentKb(pid));
      std::fflush(stdout);
      minute.start();
    }
  }
  const double cpu = overall.share();
  const long rssEnd = ResidentKb(pid);
  const long anonEnd = ResidentSplit(pid).anon;
  const double loadEnd = LoadAverage();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);

  auto got = korrin.received();
  got.erase(got.begin(), got.begin() + static_cast<long>(begin));
  const TickFigures f = Measure(got);
  std::printf("remote: %d note steps, %d bends sent\n", steps, bends);
  std::printf("ticks %zu (expected about %.0f), missed slots %zu\n", f.ticks, seconds * 1000 / kTickMs,
              f.missed);
  std::printf("interval deviation from 50 ms: median %.3f ms, p99 %.3f ms, max %.3f ms\n", f.medianDev,
              f.p99Dev, f.maxDev);
  std::printf("drift over the run: %.3f ms (%.4f ms per 10 min)\n", f.driftMs, f.driftMs / (seconds / 600.0));
  std::printf("velmaro CPU share: %.3f %% of one core over %.0f s\n", cpu, seconds);
  std::printf("velmaro resident memory: start %ld kB, end %ld kB, max %ld kB (end - start %+ld kB)\n",
              rssStart, rssEnd, rssMax, rssEnd - rssStart);
  std::printf("  of it anonymous (heap, stacks): start %ld kB, end %ld kB\n", anonStart, anonEnd);
  std::printf("load average at end: %.2f\n", loadEnd);
  return 0;
}
