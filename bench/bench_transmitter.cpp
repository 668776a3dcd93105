// Timing of the transmitter as a receiver sees it, against a private JACK server (dummy driver,
// 48 kHz, 64 frames a period unless told otherwise, so a JACK period is 1.33 ms):
//  - the real velmaro executable, started from a temporary folder whose preferences file chooses
//    the peer "korrin:in", ticks the transmitter and sets 150.25 BPM;
//  - beside it, in the same run, a reference sender: a thread with an absolute-deadline
//    sleep_until loop that sends through RtMidi's JACK output every 50 ms to "refpeer:in".
// For both: the ticks that never arrived (an interval of two ticks or more), the intervals between arrivals
// on the receiver's frame count (the cycle's first frame plus the event's offset, as a receiver that stamps
// by frame sees them), their median, p99 and maximum deviation from 50 ms, and the drift (how far the ticks'
// phase moved between the first and the last tenth of the run) and the worst deviation of twenty intervals
// from one second; for velmaro also the tempo a receiver follows, the time-weighted mean of the scale tempos
// sent, over the first 20 s. A plain measurement program: it prints its figures and exits 0. Usage:
//   velmaro_bench_transmitter [seconds, default 60] [JACK period in frames, default 64]
#include <rtmidi/RtMidi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/scale.h"
#include "program_folder.h"
#include "sandbox/private_jack.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmaro::test::JackPeer;
constexpr double kTickMs = 50.0;

struct Figures {
  std::size_t count = 0;
  long missing = 0;  // ticks that never arrived: an interval of two ticks or more, less one each
  double medianDev = 0, p99Dev = 0, maxDev = 0, driftMs = 0, secondMaxDev = 0;
};

// Milliseconds between two arrivals on the receiver's frame count (48 kHz): what a receiver that
// stamps its events by frame sees, free of its own wake-up's lateness.
double MsBetween(const JackPeer::Message& earlier, const JackPeer::Message& later) {
  return static_cast<std::int32_t>(later.frame - earlier.frame) / 48.0;
}

Figures Measure(const std::vector<JackPeer::Message>& got) {
  Figures f;
  f.count = got.size();
  if (got.size() < 3) return f;
  std::vector<double> dev;
  for (std::size_t i = 1; i < got.size(); ++i) {
    const double ms = MsBetween(got[i - 1], got[i]);
    dev.push_back(std::abs(ms - kTickMs));
    if (ms >= 1.5 * kTickMs) f.missing += std::lround(ms / kTickMs) - 1;
  }
  std::sort(dev.begin(), dev.end());
  f.medianDev = dev[dev.size() / 2];
  f.p99Dev = dev[std::min(dev.size() - 1, static_cast<std::size_t>(std::ceil(dev.size() * 0.99)) - 1)];
  f.maxDev = dev.back();
  // Twenty intervals make a second: the worst deviation of any such span from 1000 ms, what a
  // receiver counting beats over a second would see.
  for (std::size_t i = 20; i < got.size(); ++i) {
    const double ms = MsBetween(got[i - 20], got[i]);
    f.secondMaxDev = std::max(f.secondMaxDev, std::abs(ms - 20 * kTickMs));
  }
  // Drift: how far the ticks' phase has moved from the first tenth of the run to the last, each
  // taken as a median so that one late arrival at either end does not pass for drift.
  std::vector<double> phase;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const double ms = MsBetween(got[0], got[k]);
    phase.push_back(ms - static_cast<double>(k) * kTickMs);
  }
  const std::size_t tenth = std::max<std::size_t>(1, phase.size() / 10);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  f.driftMs = median({phase.end() - static_cast<long>(tenth), phase.end()}) -
              median({phase.begin(), phase.begin() + static_cast<long>(tenth)});
  return f;
}

// The time-weighted mean of the scale tempos: each value holds until the next one arrives.
double FollowedTempo(const std::vector<JackPeer::Message>& got, double seconds) {
  double weighted = 0, span = 0;
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    const double held = MsBetween(got[i], got[i + 1]) / 1000.0;
    if (span + held > seconds) break;
    weighted += held * velmaro::ScaleValue(got[i].bytes.size() == 3 ? got[i].bytes[2] : 0);
    span += held;
  }
  return span > 0 ? weighted / span : 0;
}

void Print(const char* name, const Figures& f, double seconds) {
  std::printf("%-22s %7zu %8ld %10.3f %10.3f %10.3f %12.3f %14.4f %12.3f\n", name, f.count, f.missing,
              f.medianDev, f.p99Dev, f.maxDev, f.driftMs, f.driftMs / (seconds / 600.0) / kTickMs,
              f.secondMaxDev);
}

}  // namespace

int main(int argc, char** argv) {
  velmaro::sandbox::EnterPrivateJackNamespace();  // before any thread: our server shares nothing
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int frames = argc > 2 ? std::atoi(argv[2]) : 64;
  velmaro::test::JackServer server(std::chrono::seconds(10), frames);
  JackPeer korrin("korrin", JackPeer::kInput | JackPeer::kOutput);  // its out port is velmaro's input device

  // The program under test, from a folder of its own with a preferences file:
  // on, output 0, channel 1, input 0, channel 1, no dump, 150.25 BPM, 100 ms.
  const velmaro::bench::ProgramFolder folder("bench", 150.25f);
  const pid_t pid = folder.startSendingTo(korrin);
  if (pid < 0) return 1;

  // The reference: the best a plain thread does with the same RtMidi JACK output.
  JackPeer refpeer("refpeer", JackPeer::kInput);
  RtMidiOut out(RtMidi::UNIX_JACK, "bench-reference");
  for (unsigned i = 0; i < out.getPortCount(); ++i)
    if (out.getPortName(i) == "refpeer:in") out.openPort(i);
  std::atomic<bool> stop{false};
  std::thread reference([&] {
    const auto start = Clock::now();
    for (int k = 1; !stop; ++k) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>(k * kTickMs * 1000)));
      const std::vector<unsigned char> msg = {0xB0, 0x01, 34};
      out.sendMessage(&msg);
    }
  });

  const auto begin = korrin.received().size();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  reference.join();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);

  auto got = korrin.received();
  got.erase(got.begin(), got.begin() + static_cast<long>(begin));
  const auto ref = refpeer.received();
  std::printf("transmitter timing over %.0f s, JACK dummy driver, %d frames at 48 kHz\n", seconds, frames);
  std::printf("%-22s %7s %8s %10s %10s %10s %12s %14s %12s\n", "sender", "ticks", "missing", "median ms",
              "p99 ms", "max ms", "drift ms", "ticks/10 min", "1 s max ms");
  Print("velmaro (cycle ticks)", Measure(got), seconds);
  Print("reference sleep_until", Measure(ref), seconds);
  const double window = std::min(20.0, seconds);
  std::printf("tempo followed over the first %.0f s: %.4f BPM (set: 150.25, off by %.4f)\n", window,
              FollowedTempo(got, window), std::abs(FollowedTempo(got, window) - 150.25));
  return 0;
}
