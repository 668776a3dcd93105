#pragma once
// A private JACK server for one test: jackd with the dummy driver under a name no other test uses.
// While it lives, JACK_DEFAULT_SERVER names it, so libjack in this process talks to it.
// With VELMARO_TEST_SERVER=pipewire (and PipeWire's libjack loaded, as pw-jack does) it is a
// private PipeWire daemon instead, so the same tests check both servers.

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
  // Starts a stopped server again under the same name, as the constructor does.
  void restart(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running() const { return pipewire_ ? pipewire_->running() : pid_ > 0; }
  // The server's process (jackd's, or the PipeWire daemon's), for a test that stops and continues
  // it; -1 when it is not running.
  pid_t pid() const { return pipewire_ ? pipewire_->pid() : pid_; }

 private:
  bool launch(std::chrono::steady_clock::time_point deadline, int periodFrames);

  std::string name_;
  int periodFrames_;
  pid_t pid_ = -1;
  std::optional<std::string> previousDefault_;
  std::unique_ptr<PipeWireDaemon> pipewire_;
};

}  // namespace velmaro::test
