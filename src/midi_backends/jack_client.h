#pragma once
// The program's one JACK client. Every JACK port we open (the input, the output, the unconnected
// default output) is a port of this client, and its process callback serves them all, so the
// server wakes us once a period however many ports are open. It also lists and connects the ports
// of other programs and notices when the server goes away.

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi_backends/midi_backend.h"
#include "midi_backends/own_ports.h"

namespace velmaro {

// The real-time half of one of our ports: called from the process callback once every cycle while
// attached. Must not block, lock or allocate.
class JackCycleUser {
 public:
  // frames: this cycle's length (it may change from one cycle to the next); start: the frame time
  // at which the cycle starts; rate: frames per second.
  virtual void cycle(jack_nframes_t frames, jack_nframes_t start, jack_nframes_t rate) noexcept = 0;

 protected:
  ~JackCycleUser() = default;
};

class JackClient {
 public:
  // How long the server may take to show a new port or connection. Some servers announce both a
  // moment after the call returns; a server that needs seconds is not working.
  static constexpr std::chrono::milliseconds kConfirmTimeout{2000};

  // nullptr when no JACK server answers (the one JACK_DEFAULT_SERVER names, or the default one).
  // `confirmTimeout` bounds each wait for the server to confirm a port or a connection.
  static std::shared_ptr<JackClient> open(std::chrono::milliseconds confirmTimeout = kConfirmTimeout);
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  // The server sent its shutdown notice, or has run no cycle of ours for a while. Some servers
  // stop without any notice; the cycle watchdog catches those.
  bool serverGone() const;

  // Full names of the MIDI ports of other clients, in the server's order. flags: JackPortIsInput
  // for the ports we can send to, JackPortIsOutput for the ports we can listen to.
  std::vector<std::string> foreignMidiPorts(unsigned long flags) const;

  // Registers a MIDI port named `base` (or "base 2", ... when taken) and waits (bounded) until the
  // server shows it to other clients; nullptr on failure.
  jack_port_t* registerPort(const std::string& base, unsigned long flags);
  void unregisterPort(jack_port_t* port);

  // Connects and waits (bounded) until the server has the connection in its graph, so that the
  // first message after an open is not lost. `own` is one of our ports, `peer` the other end.
  bool connect(jack_port_t* own, const std::string& peer);
  bool connected(jack_port_t* own, const std::string& peer) const;

  // The cycle callback calls `user` from its next cycle on. detach() returns once no cycle uses
  // it any more. False when all slots are taken.
  bool attach(JackCycleUser& user);
  void detach(JackCycleUser& user);

  // The listener told (on JACK's notification thread) whenever a port is registered, ours
  // included; nullptr removes it, and once that returns the old one is never called again.
  void setPortListener(MidiPortListener* listener);

  // The current frame time, interpolated; callable from any thread.
  jack_nframes_t frameTime() const { return jack_frame_time(client_); }

 private:
  JackClient(jack_client_t* client, std::chrono::milliseconds confirmTimeout);
  template <typename Pred>
  bool waitFor(Pred done) const;
  static int process(jack_nframes_t frames, void* self);
  static void onShutdown(jack_status_t, const char* reason, void* self);
  static int onSampleRate(jack_nframes_t rate, void* self);
  static void onPortRegistration(jack_port_id_t, int registered, void* self);

  static constexpr std::size_t kMaxUsers = 8;

  jack_client_t* client_;
  std::chrono::milliseconds confirmTimeout_;
  OwnClientName own_;  // our name as the server gave it, left out of the device lists
  std::atomic<bool> shutdown_{false};
  std::atomic<std::int64_t> lastCycleNs_{0};  // CLOCK_MONOTONIC at the start of the latest cycle
  std::atomic<jack_nframes_t> rate_{48000};
  // A user is published by storing it in a slot; a cycle marks itself with inCycle_ before it
  // reads the slots, so after clearing a slot, waiting for inCycle_ to drop is enough (all
  // sequentially consistent).
  std::array<std::atomic<JackCycleUser*>, kMaxUsers> users_{};
  std::atomic<bool> inCycle_{false};
  std::mutex listenerMutex_;  // the notification thread is no real-time thread: a lock is fine
  MidiPortListener* listener_ = nullptr;
};

}  // namespace velmaro
