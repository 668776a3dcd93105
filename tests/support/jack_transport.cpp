#include "support/jack_transport.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>
#include <thread>

#include "sandbox/child_process.h"

extern char** environ;

namespace velmaro::test {

namespace {
constexpr double kTicksPerBeat = 1920;
constexpr int kBeatsPerBar = 4;
}  // namespace

JackTransportMaster::JackTransportMaster(const std::string& clientName, double bpm) : bpm_(bpm) {
  jack_status_t status;
  client_ = jack_client_open(clientName.c_str(),
                             static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
  if (client_ == nullptr)
    throw std::runtime_error("JACK transport master " + clientName + " could not connect");
  jack_transport_stop(client_);
  if (jack_set_timebase_callback(client_, 0, &JackTransportMaster::timebase, this) != 0 ||
      jack_activate(client_) != 0) {
    jack_client_close(client_);
    throw std::runtime_error("JACK transport master " + clientName + " could not take the timebase");
  }
  jack_transport_locate(client_, 0);
}

JackTransportMaster::~JackTransportMaster() {
  // Deactivated first, while the timebase callback is still set: libjack stops a client's process
  // thread on deactivation only while the client has a callback for it, and this client has no
  // other. Released first (as it once was), the timebase took the callback away, the thread was
  // left running past the close into the freed client, and a cycle already past its check for the
  // callback could call it after the release had cleared it. Closing gives the timebase up.
  jack_deactivate(client_);
  jack_client_close(client_);
}

bool JackTransportMaster::waitRolling(bool rolling, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while ((jack_transport_query(client_, nullptr) == JackTransportRolling) != rolling) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling the transport, bounded above
  }
  return true;
}

void JackTransportMaster::timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int newPos,
                                   void* self) {
  static_cast<JackTransportMaster*>(self)->fill(pos, newPos != 0);
}

void JackTransportMaster::fill(jack_position_t* pos, bool newPos) {
  const double frame = pos->frame;
  const double framesPerBeat = pos->frame_rate * 60.0;
  const double bpm = bpm_.load();
  if (newPos || frame < segmentFrame_) {
    // A locate: the beats from the start at the tempo now.
    segmentFrame_ = frame;
    segmentBeats_ = frame * bpm / framesPerBeat;
    segmentBpm_ = bpm;
  } else if (bpm != segmentBpm_) {
    segmentBeats_ += (frame - segmentFrame_) * segmentBpm_ / framesPerBeat;
    segmentFrame_ = frame;
    segmentBpm_ = bpm;
  }
  const double beats = segmentBeats_ + (frame - segmentFrame_) * segmentBpm_ / framesPerBeat;
  const double wholeBeats = std::floor(beats);
  const auto beatNumber = static_cast<std::int64_t>(wholeBeats);
  pos->valid = JackPositionBBT;
  pos->bar = static_cast<std::int32_t>(beatNumber / kBeatsPerBar) + 1;
  pos->beat = static_cast<std::int32_t>(beatNumber % kBeatsPerBar) + 1;
  pos->tick = static_cast<std::int32_t>((beats - wholeBeats) * kTicksPerBeat);
  pos->bar_start_tick = static_cast<double>(beatNumber / kBeatsPerBar) * kBeatsPerBar * kTicksPerBeat;
  pos->beats_per_bar = kBeatsPerBar;
  pos->beat_type = 4;
  pos->ticks_per_beat = kTicksPerBeat;
  pos->beats_per_minute = segmentBpm_;
}

MidiClockSender::MidiClockSender(const std::vector<std::string>& options,
                                 const std::vector<std::string>& destinations)
    : port_(std::string(kClientName) + ":mclk_out") {
  std::vector<std::string> args{"jack_midi_clock"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), destinations.begin(), destinations.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&pid_, "jack_midi_clock", nullptr, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
    throw std::runtime_error("jack_midi_clock could not be started");
  }
  // Its port exists once it is up; a client of our own asks the server.
  jack_status_t status;
  jack_client_t* probe = jack_client_open("clock-probe", JackNoStartServer, &status);
  bool up = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (probe != nullptr && std::chrono::steady_clock::now() < deadline) {
    if (jack_port_by_name(probe, port_.c_str()) != nullptr) {
      up = true;
      for (const auto& d : destinations)
        up = up && jack_port_connected_to(jack_port_by_name(probe, port_.c_str()), d.c_str());
      if (up) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling the server, bounded above
  }
  if (probe != nullptr) jack_client_close(probe);
  if (!up) {
    sandbox::EndChild(pid_, SIGINT);
    throw std::runtime_error("jack_midi_clock did not come up");
  }
}

MidiClockSender::~MidiClockSender() {
  if (pid_ > 0) sandbox::EndChild(pid_, SIGINT);
}

}  // namespace velmaro::test
