#pragma once
// A private PipeWire daemon for one test: its own runtime, configuration and state folders under a
// fresh temporary folder, the stock configuration (which brings a dummy driver) with a fixed
// quantum, no session manager and no D-Bus. While it lives, the PipeWire variables of this process
// point at it, so a JACK client of this process talks to it when PipeWire's libjack is the one
// loaded (pw-jack puts it first on the library path), and so do the processes it starts.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace velmaro::test {

class PipeWireDaemon {
 public:
  // Starts `pipewire` and waits (at most `timeout`) until a JACK client can connect; throws
  // std::runtime_error when it does not come up.
  PipeWireDaemon(std::chrono::milliseconds timeout, int quantumFrames);
  ~PipeWireDaemon();  // stops it and removes its folder
  PipeWireDaemon(const PipeWireDaemon&) = delete;
  PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

  // Stops the daemon now (SIGTERM, then SIGKILL after a bounded wait) and puts the variables back.
  // Idempotent.
  void stop();
  // Starts a stopped daemon again on the same folders, as the constructor does.
  void restart(std::chrono::milliseconds timeout);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  void setVariables();
  void launch(std::chrono::milliseconds timeout);

  std::string folder_;
  pid_t pid_ = -1;
  std::map<std::string, std::optional<std::string>> previous_;  // variables we set, as they were
};

// True when the tests are to run against PipeWire instead of jackd: PipeWire's libjack is the one
// loaded, or VELMARO_TEST_SERVER says "pipewire".
bool testServerIsPipeWire();

// The major release of the PipeWire library this process loaded (0 for 0.3.x), or -1 when none is.
int loadedPipeWireMajor();

}  // namespace velmaro::test
