#pragma once
// A plain libjack client of our own that lists ports, connects our RtMidi ports to their peers and
// notices when the server goes away. RtMidi's JACK clients keep sending into the void when a peer
// port disappears or the server stops; this is how we notice both.

#include <jack/jack.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/midi_backend.h"

namespace velmaro {

class JackWatch {
 public:
  // nullptr when no JACK server answers (the one JACK_DEFAULT_SERVER names, or the default one).
  static std::shared_ptr<JackWatch> connect();
  ~JackWatch();
  JackWatch(const JackWatch&) = delete;
  JackWatch& operator=(const JackWatch&) = delete;

  bool serverGone() const { return serverGone_.load(std::memory_order_acquire); }

  // Full names of MIDI ports of other programs, in the server's order. flags: JackPortIsInput for
  // the ports we can send to, JackPortIsOutput for the ports we can listen to.
  std::vector<std::string> foreignMidiPorts(unsigned long flags) const;
  // A client name starting with `base` that no client uses yet.
  std::string freeClientName(const std::string& base) const;
  bool portExists(const std::string& fullName) const;
  bool connect(const std::string& source, const std::string& destination);
  bool connected(const std::string& ownPort, const std::string& peerPort) const;
  // The server takes a new connection into its graph at the start of a cycle, not at once: waits
  // (bounded) until it is in effect, so that the first message after an open is not lost.
  bool waitConnected(const std::string& ownPort, const std::string& peerPort) const;

  // The listener told (on JACK's notification thread) whenever a port is registered, ours
  // included; nullptr removes it, and once that returns the old one is never called again.
  void setPortListener(MidiPortListener* listener);

 private:
  explicit JackWatch(jack_client_t* client);
  static void onShutdown(jack_status_t, const char*, void* self);
  static void onPortRegistration(jack_port_id_t, int registered, void* self);

  jack_client_t* client_;
  std::atomic<bool> serverGone_{false};
  std::mutex listenerMutex_;  // the notification thread is no real-time thread: a lock is fine
  MidiPortListener* listener_ = nullptr;
};

}  // namespace velmaro
