#pragma once
// JACK transport for tests, written straight against libjack: a timebase master that supplies the
// tempo (bar, beat, tick and beats per minute) and rolls, stops and locates the transport; and a
// real clock sender, jack_midi_clock, run as a child process, which sends MIDI timing clock and the
// transport's Start, Stop, Continue and Song Position from what the master supplies.

#include <jack/jack.h>
#include <jack/transport.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace velmaro::test {

class JackTransportMaster {
 public:
  // Opens `clientName`, takes the timebase (unconditionally) at `bpm`, 4/4; the transport stands.
  // Throws std::runtime_error.
  JackTransportMaster(const std::string& clientName, double bpm);
  ~JackTransportMaster();
  JackTransportMaster(const JackTransportMaster&) = delete;
  JackTransportMaster& operator=(const JackTransportMaster&) = delete;

  // The tempo from the next cycle on; the beats counted so far stay where they are.
  void setTempo(double bpm) { bpm_.store(bpm); }
  void start() { jack_transport_start(client_); }
  void stop() { jack_transport_stop(client_); }
  void locate(jack_nframes_t frame) { jack_transport_locate(client_, frame); }
  // Waits (bounded) until the transport rolls, or stands.
  bool waitRolling(bool rolling, std::chrono::milliseconds timeout) const;
  jack_nframes_t sampleRate() const { return jack_get_sample_rate(client_); }

 private:
  static void timebase(jack_transport_state_t state, jack_nframes_t frames, jack_position_t* pos, int newPos,
                       void* self);
  void fill(jack_position_t* pos, bool newPos);

  jack_client_t* client_ = nullptr;
  std::atomic<double> bpm_;
  // The process thread's own: the tempo map as one segment per tempo, from `segmentFrame_` on.
  double segmentBpm_ = 0;
  double segmentFrame_ = 0;
  double segmentBeats_ = 0;
};

// jack_midi_clock with `options` (e.g. {"-J", "1"}), its clock port connected to `destinations`.
// Its port is ready when the constructor returns (a bounded wait); throws std::runtime_error when it
// does not come up. Ended with SIGINT (then SIGKILL) by the destructor.
class MidiClockSender {
 public:
  static constexpr const char* kClientName = "jack_midi_clock";
  MidiClockSender(const std::vector<std::string>& options, const std::vector<std::string>& destinations);
  ~MidiClockSender();
  MidiClockSender(const MidiClockSender&) = delete;
  MidiClockSender& operator=(const MidiClockSender&) = delete;
  // Its clock port's full name.
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace velmaro::test
