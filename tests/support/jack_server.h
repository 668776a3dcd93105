#pragma once
// A private JACK server for one test: jackd with the dummy driver under a name no other test uses.
// While it lives, JACK_DEFAULT_SERVER names it, so RtMidi and libjack in this process talk to it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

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
  bool running() const { return pid_ > 0; }

 private:
  bool launch(std::chrono::steady_clock::time_point deadline, int periodFrames);

  std::string name_;
  pid_t pid_ = -1;
  std::optional<std::string> previousDefault_;
};

}  // namespace velmaro::test
