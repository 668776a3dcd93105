// The remote control under load, against a private JACK server (dummy driver, 64 frames at 48 kHz):
// a peer floods the window's input with 10,000 messages per second (controllers on another
// channel, which the dispatch takes and drops) and, ten times a second, sends a Note On 50 with
// velocity 16 (+1 BPM). Measured: the time from the moment the note is due to leave the peer to
// the moment the window's bpm has changed (median, p99, max), and how many notes took effect.
// A plain measurement program: it prints its figures and exits 0. Usage:
//   velmaro_bench_remote [seconds, default 20]
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

#include "app/main_window.h"
#include "midi/TMidiInput.h"
#include "midi_backends/jack_backend.h"
#include "platform/clock.h"
#include "platform/tcombobox.h"
#include "platform/timer.h"
#include "sandbox/private_jack.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"
#include "support/recording_error_reporter.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmaro::test::JackPeer;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(v.size() * p)) - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  velmaro::sandbox::EnterPrivateJackNamespace();  // before any thread: our server shares nothing
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  velmaro::test::JackServer server;
  JackPeer keys("keys", JackPeer::kOutput);

  auto midi = velmaro::makeJackMidiBackend();
  velmaro::SystemTimerService timers;
  velmaro::MonotonicClock clock;
  velmaro::test::RecordingErrorReporter errors;
  QTemporaryDir folder;
  MainWindow form(
      velmaro::FormServices{*midi, timers, clock, errors, [&] { return folder.path().toStdString(); }, '.'});
  form.RunStartup();
  const int index = form.inCombo->findText("keys:out");
  if (index < 0) {
    std::fprintf(stderr, "the peer is not in the input list\n");
    return 1;
  }
  form.inCombo->setItemIndex(index);
  form.inComboChange(&form);

  // The notes in flight, by the time they are due to leave the peer; the window's input handler
  // is wrapped so the moment bpm changes is taken right after the dispatch that changed it.
  std::deque<Clock::time_point> due;
  std::vector<double> latencyMs;
  float lastBpm = form.state.bpm;
  form.midiInput->OnMidiInput = [&](TMidiInput* sender) {
    form.RunHandler([&] { form.midiInputPending(sender); });
    const auto now = Clock::now();
    while (form.state.bpm != lastBpm && !due.empty()) {
      latencyMs.push_back(std::chrono::duration<double, std::milli>(now - due.front()).count());
      due.pop_front();
      lastBpm += 1;
    }
    lastBpm = form.state.bpm;
  };

  // The schedule: 100 flood messages and one note every 10 ms (10,000 + 100 per second), by the
  // server's frames (48 kHz: 480 a slice, 4.8 a message) from a second on, room to queue it. A
  // message leaves at the start of the cycle that holds its frame; a note's time of leaving is
  // that start on the wall clock, as the frame now (interpolated) and the wall clock line up at
  // the schedule's start, which the dummy driver's frames follow.
  constexpr double kFramesPerUs = 0.048;
  const auto now = Clock::now();
  const jack_nframes_t nowFrame = keys.frameTime();
  const jack_nframes_t cycleStart = keys.cycleStartFrame();
  const auto period = static_cast<jack_nframes_t>(keys.bufferSize());
  const jack_nframes_t startFrame = nowFrame + 48000;
  const auto frameAt = [&](std::int64_t us) {
    return startFrame + static_cast<jack_nframes_t>(static_cast<double>(us) * kFramesPerUs);
  };
  const auto leaves = [&](jack_nframes_t frame) {
    const jack_nframes_t cycle = frame - (frame - cycleStart) % period;
    return now + std::chrono::microseconds(
                     static_cast<std::int64_t>(static_cast<std::int32_t>(cycle - nowFrame) / kFramesPerUs));
  };
  const int slices = static_cast<int>(seconds * 100);
  int notes = 0;
  for (int s = 0; s < slices; ++s) {
    const std::int64_t slice = 10'000LL * s;  // µs
    // The peer sends its schedule in order, so the note is queued among the flood at its time.
    for (int i = 0; i < 100; ++i) {
      keys.sendAt({0xB1, 7, static_cast<std::uint8_t>(i)}, frameAt(slice + 100 * i));
      if (i == 50 && s % 10 == 5) {
        keys.sendAt({0x90, 50, 16}, frameAt(slice + 5050));
        due.push_back(leaves(frameAt(slice + 5050)));
        ++notes;
      }
    }
  }
  QElapsedTimer run;
  run.start();
  while (run.elapsed() < static_cast<qint64>(seconds * 1000) + 2500) {
    app.processEvents(QEventLoop::AllEvents, 50);
  }
  const double expectedBpm = 150.0 + notes;
  std::printf("remote control under a flood of 10,000 messages/s for %.0f s (JACK dummy driver, 64 frames)\n",
              seconds);
  std::printf("notes sent %d, took effect %zu, bpm %.2f (expected %.2f), dialogs %zu\n", notes,
              latencyMs.size(), form.state.bpm, expectedBpm, errors.shown.size());
  std::printf("Note On to changed bpm: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              Percentile(latencyMs, 0.5), Percentile(latencyMs, 0.99), Percentile(latencyMs, 1.0));
  return 0;
}
