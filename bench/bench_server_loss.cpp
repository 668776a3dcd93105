// Does the JACK server itself lose MIDI between two clients? Two plain libjack clients in this
// process: "loss-sender" writes one 3-byte event every 2400 frames (50 ms at 48 kHz), each at its
// frame, counting frames in its own cycle; "loss-receiver" counts what arrives, which numbers are
// missing, and how late each arrives: its frame (the receiving cycle's first frame plus the event's
// offset) against where the first one arrived plus 2400 frames per event. Nothing of Velmaro is
// involved, so a loss or a delay here is the server's.
//
//   velmaro_bench_server_loss [seconds=60] [frames] [zero]
//     frames: start a private server of our test fixture at this quantum (jackd, or with
//             VELMARO_TEST_SERVER=pipewire a PipeWire daemon of the tree whose libjack is loaded);
//             without it, run against the server libjack finds (JACK_DEFAULT_SERVER for jackd;
//             under pw-jack, the PipeWire daemon of XDG_RUNTIME_DIR).
//     zero: every event at offset 0 of its cycle instead of at its frame
#include <jack/jack.h>
#include <jack/midiport.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sandbox/private_jack.h"
#include "support/jack_server.h"

namespace {

constexpr long kMaxMessages = 1 << 14;

struct Run {
  jack_client_t* sender = nullptr;
  jack_client_t* receiver = nullptr;
  jack_port_t* out = nullptr;
  jack_port_t* in = nullptr;
  bool zeroOffset = false;
  std::atomic<bool> go{false};  // set once the two ports are connected
  // Sender thread only, read after deactivation.
  bool started = false;
  jack_nframes_t next = 0;
  std::atomic<long> sent{0};
  std::array<int, kMaxMessages> offsets{};
  // Receiver thread only, read after deactivation.
  std::atomic<long> received{0};
  long last = -1;
  std::vector<long> missing;
  bool anchored = false;  // the first arrival, which the others are measured against
  long firstIndex = 0;
  jack_nframes_t firstFrame = 0;
  long late = 0;   // arrived a period or more after their place on the grid
  long early = 0;  // ... or before it (the first one came late)
  std::int32_t worstLate = 0, worstEarly = 0;
};

int sendCycle(jack_nframes_t frames, void* arg) {
  auto* run = static_cast<Run*>(arg);
  void* buffer = jack_port_get_buffer(run->out, frames);
  jack_midi_clear_buffer(buffer);
  if (!run->go.load(std::memory_order_acquire)) return 0;
  const jack_nframes_t start = jack_last_frame_time(run->sender);
  if (!run->started) {
    run->next = start + 2400;
    run->started = true;
  }
  while (static_cast<std::int32_t>(run->next - start) < static_cast<std::int32_t>(frames)) {
    int offset = static_cast<std::int32_t>(run->next - start);
    if (offset < 0 || run->zeroOffset) offset = 0;
    const long k = run->sent.load(std::memory_order_relaxed);
    if (k < kMaxMessages) {
      const unsigned char message[3] = {0xB0, static_cast<unsigned char>((k >> 7) & 0x7F),
                                        static_cast<unsigned char>(k & 0x7F)};
      if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(offset), message, 3) == 0) {
        run->offsets[static_cast<std::size_t>(k)] = offset;
        run->sent.store(k + 1, std::memory_order_relaxed);
      }
    }
    run->next += 2400;
  }
  return 0;
}

int receiveCycle(jack_nframes_t frames, void* arg) {
  auto* run = static_cast<Run*>(arg);
  void* buffer = jack_port_get_buffer(run->in, frames);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3) continue;
    const long k = (static_cast<long>(event.buffer[1]) << 7) | event.buffer[2];
    for (long lost = run->last + 1; lost < k && run->missing.size() < run->missing.capacity(); ++lost) {
      run->missing.push_back(lost);
    }
    run->last = k;
    const jack_nframes_t at = jack_last_frame_time(run->receiver) + event.time;
    if (!run->anchored) {
      run->anchored = true;
      run->firstIndex = k;
      run->firstFrame = at;
    }
    const auto off = static_cast<std::int32_t>(at - run->firstFrame -
                                               static_cast<jack_nframes_t>(2400 * (k - run->firstIndex)));
    if (off >= static_cast<std::int32_t>(frames)) ++run->late;
    if (off <= -static_cast<std::int32_t>(frames)) ++run->early;
    if (off > run->worstLate) run->worstLate = off;
    if (off < run->worstEarly) run->worstEarly = off;
    run->received.fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  auto run = std::make_unique<Run>();
  std::optional<velmaro::test::JackServer> server;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "zero") == 0) {
      run->zeroOffset = true;
    } else if (!server) {
      velmaro::sandbox::EnterPrivateJackNamespace();  // before any thread: our server shares nothing
      server.emplace(std::chrono::seconds(10), std::atoi(argv[i]));
    }
  }
  run->missing.reserve(1000);  // before the receiver's cycle may touch it
  run->sender = jack_client_open("loss-sender", JackNoStartServer, nullptr);
  run->receiver = jack_client_open("loss-receiver", JackNoStartServer, nullptr);
  if (!run->sender || !run->receiver) {
    std::fprintf(stderr, "no JACK server answers\n");
    return 1;
  }
  run->out = jack_port_register(run->sender, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  run->in = jack_port_register(run->receiver, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(run->receiver, &receiveCycle, run.get());
  jack_set_process_callback(run->sender, &sendCycle, run.get());
  jack_activate(run->receiver);
  jack_activate(run->sender);
  // Connected before the sender writes, so every event it writes has somewhere to go.
  int tries = 0;
  while (jack_connect(run->sender, "loss-sender:out", "loss-receiver:in") != 0 && ++tries < 500)
    usleep(10000);
  while (!jack_port_connected(run->out) && ++tries < 1000) usleep(10000);
  run->go.store(true, std::memory_order_release);
  sleep(static_cast<unsigned>(seconds));
  jack_deactivate(run->sender);
  usleep(200000);  // the receiver takes the last cycle's events
  jack_deactivate(run->receiver);

  const long sent = run->sent.load();
  const long lostInside = static_cast<long>(run->missing.size());
  const long unaccounted = sent - run->received.load() - lostInside;  // in flight at the end
  std::printf("quantum %u frames, %s: sent %ld, received %ld, lost %ld (%ld still in flight at the end)\n",
              jack_get_buffer_size(run->receiver), run->zeroOffset ? "offset 0" : "at their frames", sent,
              run->received.load(), lostInside, unaccounted);
  const double msPerFrame = 1000.0 / jack_get_sample_rate(run->receiver);
  std::printf(
      "late by a period or more: %ld (worst %.2f ms); early by a period or more: %ld (worst %.2f ms)\n",
      run->late, run->worstLate * msPerFrame, run->early, -run->worstEarly * msPerFrame);
  for (long k : run->missing)
    std::printf("  lost #%ld, written at offset %d\n", k, run->offsets[static_cast<std::size_t>(k)]);
  jack_client_close(run->sender);
  jack_client_close(run->receiver);
  return 0;
}
