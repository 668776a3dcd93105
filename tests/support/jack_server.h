#pragma once
// A private JACK server for one test: jackd with the dummy driver under a name no other test uses.
// While it lives, JACK_DEFAULT_SERVER names it, so libjack in this process talks to it.
// With VELMARO_TEST_SERVER=pipewire (and PipeWire's libjack loaded, as pw-jack does) it is a
// private PipeWire daemon instead, so the same tests check both servers.

#include <jack/jack.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/pipewire_daemon.h"

namespace velmaro::test {

class JackServer {
 public:
  // Starts jackd and waits (at most `timeout`) until a client can connect; throws std::runtime_error
  // when it does not come up. 64 frames at 48 kHz: one cycle every 1.33 ms.
  explicit JackServer(std::chrono::milliseconds timeout = std::chrono::seconds(10), int periodFrames = 64);
  ~JackServer();  // stops it and waits for it
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return name_; }
  // Stops the server now (SIGTERM, then SIGKILL after a bounded wait). Idempotent.
  void stop();
  // Starts a stopped server again under the same name, as the constructor does, and returns as
  // soon as a client can join it: the moment the server is up. On jackd the client that found it
  // up stays (inactive, without ports) until the server stops: a client that leaves while another
  // process's client is still joining can hang every cycle of the server (jackd's library in that
  // process misses the departure and later wakes the dead client instead of whoever took its
  // place), and the programs under test rejoin a restarted server exactly then.
  void restart(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Stops the server and starts it again with cycles of `periodFrames` (jackd only: a PipeWire
  // daemon keeps its quantum).
  void restartWithPeriod(int periodFrames, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running() const { return pipewire_ ? pipewire_->running() : pid_ > 0; }
  // The server's process (jackd's, or the PipeWire daemon's), for a test that stops and continues
  // it; -1 when it is not running.
  pid_t pid() const { return pipewire_ ? pipewire_->pid() : pid_; }

 private:
  bool launch(std::chrono::steady_clock::time_point deadline, int periodFrames, bool keepProbe);

  std::string name_;
  int periodFrames_;
  pid_t pid_ = -1;
  jack_client_t* probe_ = nullptr;  // the client that found a restarted server up, until it stops
  std::optional<std::string> previousDefault_;
  std::unique_ptr<PipeWireDaemon> pipewire_;
};

}  // namespace velmaro::test
