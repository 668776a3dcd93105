// The MIDI input path under load, against a private JACK server (dummy driver, 64 frames at 48 kHz):
//  - latency from the moment our callback receives a message (on JACK's process thread) to the
//    moment OnMidiInput takes it on the UI thread, at 10,000 messages per second;
//  - messages per second delivered through the queue to the UI thread at rising offered rates, and
//    how many were lost (the queue drops silently when full).
// A plain measurement program: it prints its figures and exits 0. Usage:
//   velmaro_bench_input [seconds per run, default 3]

#include <jack/jack.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/midi_message.h"
#include "midi/TMidiInput.h"
#include "midi_backends/jack_backend.h"
#include "sandbox/private_jack.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"
#include "support/tapped_midi_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmaro::test::JackPeer;

// Every message carries its sequence number: 4 bits in the channel, 7 in each data byte.
constexpr std::uint32_t kMaxSequence = 1u << 18;
constexpr jack_nframes_t kSampleRate = 48000;  // the test server's

std::uint8_t lo7(std::uint32_t v) {
  return static_cast<std::uint8_t>(v & 0x7F);
}

std::vector<std::uint8_t> encode(std::uint32_t seq) {
  const auto note =
      velmaro::NoteOn(velmaro::Channel(static_cast<int>((seq >> 14) & 0x0F) + 1), lo7(seq), lo7(seq >> 7));
  return {note.status, note.data1, note.data2};
}

std::uint32_t decode(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
  return (static_cast<std::uint32_t>(velmaro::ChannelOf(status).wireBits()) << 14) |
         (static_cast<std::uint32_t>(d2) << 7) | d1;
}

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Written on the MIDI thread just before our sink runs, read on the UI thread after the event came
// through the queue (whose release/acquire pair orders the two).
std::vector<std::int64_t> g_receivedNs(kMaxSequence);

void stampReceive(const std::uint8_t* bytes, std::size_t size, void*) noexcept {
  if (size == 3 && velmaro::KindOf(bytes[0]) == velmaro::StatusKind::NoteOn)
    g_receivedNs[decode(bytes[0], bytes[1], bytes[2])] = nowNs();
}

struct RunResult {
  std::uint32_t sent = 0, delivered = 0;
  double seconds = 0;
  std::vector<double> latencyUs;
};

// Offers `count` messages at `rate` per second and runs the UI loop until they are in or lost.
RunResult run(TMidiInput& in, JackPeer& peer, double rate, std::uint32_t count) {
  RunResult result;
  result.sent = count;
  result.latencyUs.reserve(count);
  in.OnMidiInput = [&](TMidiInput* sender) {
    while (sender->PendingCount() != 0) {
      auto event = sender->TakeEvent();
      const std::int64_t taken = nowNs();
      const std::uint32_t seq = decode(event->StatusByte, event->DataByte1, event->DataByte2);
      result.latencyUs.push_back(static_cast<double>(taken - g_receivedNs[seq]) / 1000.0);
      ++result.delivered;
    }
  };
  const std::size_t target = peer.sentCount() + count;  // the peer counts across runs
  // Offered by the server's frames (48 kHz), from 50 ms on: the rate holds per frame.
  const auto start = Clock::now() + std::chrono::milliseconds(50);
  const jack_nframes_t startFrame = peer.cycleStartFrame() + kSampleRate / 20;
  for (std::uint32_t i = 0; i < count; ++i) {
    peer.sendAt(encode(i),
                startFrame + static_cast<jack_nframes_t>(i * static_cast<double>(kSampleRate) / rate));
  }
  const auto sendTime = std::chrono::duration<double>(count / rate);
  const auto deadline = start + sendTime + std::chrono::seconds(5);
  while (Clock::now() < deadline && !(peer.sentCount() >= target && result.delivered >= count)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    // Once everything is out, a short grace for the last cycle; whatever is missing then was dropped.
    if (peer.sentCount() >= target && in.PendingCount() == 0) {
      const auto grace = Clock::now() + std::chrono::milliseconds(50);
      while (Clock::now() < grace && result.delivered < count) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
      }
      break;
    }
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  in.OnMidiInput = nullptr;
  return result;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void quiet(const char*) {}

}  // namespace

int main(int argc, char** argv) {
  velmaro::sandbox::EnterPrivateJackNamespace();  // before any thread: our server shares nothing
  QCoreApplication app(argc, argv);
  jack_set_error_function(quiet);  // the peer's "no room in this cycle" notices at the top rates
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;

  velmaro::test::JackServer server(std::chrono::seconds(10), 64);
  JackPeer source("bench-source", JackPeer::kOutput);
  velmaro::test::TappedMidiBackend midi(velmaro::makeJackMidiBackend(), &stampReceive, nullptr, nullptr);
  TMidiInput in(midi);
  in.OpenDevice();
  if (!in.IsOpen()) {
    std::fprintf(stderr, "could not open %s\n", in.ProductName().c_str());
    return 1;
  }
  in.StartInput();
  std::printf("JACK dummy driver, 48 kHz, 64 frames per period (%.2f ms), input %s\n", 64 * 1000.0 / 48000,
              in.ProductName().c_str());

  const double latencyRate = 10'000;
  const auto count = static_cast<std::uint32_t>(std::min<double>(latencyRate * seconds, kMaxSequence));
  const RunResult latency = run(in, source, latencyRate, count);
  std::printf("latency at %.0f msgs/s, %u messages: median %.1f us, p99 %.1f us, max %.1f us, lost %u\n",
              latencyRate, latency.sent, percentile(latency.latencyUs, 0.5),
              percentile(latency.latencyUs, 0.99), percentile(latency.latencyUs, 1.0),
              latency.sent - latency.delivered);

  for (double rate : {10'000.0, 100'000.0, 400'000.0}) {
    const auto n = static_cast<std::uint32_t>(std::min<double>(rate * std::min(seconds, 1.0), kMaxSequence));
    const RunResult r = run(in, source, rate, n);
    std::printf("offered %7.0f msgs/s: delivered %7.0f msgs/s to OnMidiInput, %u of %u lost, p99 %.1f us\n",
                rate, r.delivered / r.seconds, r.sent - r.delivered, r.sent, percentile(r.latencyUs, 0.99));
  }
  return 0;
}
