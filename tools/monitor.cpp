// velmaro-monitor: a JACK MIDI peer for trying Velmaro on a machine without MIDI hardware.
// Its input port "monitor:in" shows up in Velmaro's output list; every Control Change it receives
// is printed with its time, the tempo it stands for and the average tempo so far. Its output port
// "monitor:out" gives Velmaro an input device to start with (it sends nothing by itself).
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/midi_message.h"
#include "core/scale.h"
#include "core/tick.h"

namespace {

struct Received {
  jack_nframes_t frame;  // absolute frame time of the message
  unsigned char bytes[3];
};

jack_port_t* g_in = nullptr;
jack_port_t* g_out = nullptr;
jack_client_t* g_client = nullptr;
jack_ringbuffer_t* g_ring = nullptr;
std::atomic<bool> g_running{true};

int Process(jack_nframes_t frames, void*) {
  void* in = jack_port_get_buffer(g_in, frames);
  jack_midi_clear_buffer(jack_port_get_buffer(g_out, frames));
  const jack_nframes_t start = jack_last_frame_time(g_client);
  const uint32_t count = jack_midi_get_event_count(in);
  for (uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t ev;
    if (jack_midi_event_get(&ev, in, i) != 0 || ev.size != 3) continue;
    Received r{start + ev.time, {ev.buffer[0], ev.buffer[1], ev.buffer[2]}};
    if (jack_ringbuffer_write_space(g_ring) >= sizeof r) {
      jack_ringbuffer_write(g_ring, reinterpret_cast<const char*>(&r), sizeof r);
    }
  }
  return 0;
}

void Shutdown(void*) {
  g_running = false;
}
void Stop(int) {
  g_running = false;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 1 ? argv[1] : "monitor";
  g_client = jack_client_open(name, JackNoStartServer, nullptr);
  if (!g_client) {
    std::fprintf(stderr, "velmaro-monitor: no JACK server to connect to\n");
    return 1;
  }
  g_in = jack_port_register(g_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  g_out = jack_port_register(g_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  g_ring = jack_ringbuffer_create(4096 * sizeof(Received));
  jack_set_process_callback(g_client, Process, nullptr);
  jack_on_shutdown(g_client, Shutdown, nullptr);
  std::signal(SIGINT, Stop);
  std::signal(SIGTERM, Stop);
  if (jack_activate(g_client) != 0) {
    std::fprintf(stderr, "velmaro-monitor: cannot activate the JACK client\n");
    return 1;
  }
  const double rate = jack_get_sample_rate(g_client);
  std::printf("velmaro-monitor: listening on %s:in\n", name);
  std::fflush(stdout);

  bool first = true;
  jack_nframes_t firstFrame = 0, lastFrame = 0;
  unsigned lastValue = 0;
  double weighted = 0, span = 0;  // time-weighted tempo: each value holds until the next one
  while (g_running) {
    Received r;
    while (jack_ringbuffer_read_space(g_ring) >= sizeof r) {
      jack_ringbuffer_read(g_ring, reinterpret_cast<char*>(&r), sizeof r);
      if (velmaro::KindOf(r.bytes[0]) != velmaro::StatusKind::ControlChange ||
          r.bytes[1] != velmaro::kTempoController)
        continue;
      if (first) {
        firstFrame = r.frame;
        first = false;
      } else {
        const double held = static_cast<jack_nframes_t>(r.frame - lastFrame) / rate;
        weighted += held * velmaro::ScaleValue(static_cast<int>(lastValue));
        span += held;
      }
      lastFrame = r.frame;
      lastValue = r.bytes[2];
      const double t = static_cast<jack_nframes_t>(r.frame - firstFrame) / rate;
      std::printf("%9.3f s  channel %2d  value %3u  = %3u BPM", t, (r.bytes[0] & 0x0F) + 1, lastValue,
                  static_cast<unsigned>(velmaro::ScaleValue(static_cast<int>(lastValue))));
      if (span > 0) std::printf("   average %.3f BPM", weighted / span);
      std::printf("\n");
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  jack_client_close(g_client);
  jack_ringbuffer_free(g_ring);
  return 0;
}
