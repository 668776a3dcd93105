// The program under measurement runs from a temporary folder of its own, with a preferences file
// that chooses the peers and switches the transmitter on, so no window needs to be touched.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "prefs/sending_prefs.h"
#include "support/jack_peer.h"

extern char** environ;

namespace velmaro::bench {

class ProgramFolder {
 public:
  ProgramFolder(const std::string& purpose, float bpm)
      : path_(std::filesystem::temp_directory_path() /
              ("velmaro-" + purpose + "-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
    std::filesystem::copy_file(VELMARO_EXECUTABLE, executable(),
                               std::filesystem::copy_options::overwrite_existing);
    const std::vector<std::uint8_t> prefs = SendingPrefs(bpm);
    std::ofstream(path_ / "Velmaro.prefs", std::ios::binary)
        .write(reinterpret_cast<const char*>(prefs.data()), static_cast<std::streamsize>(prefs.size()));
  }
  ~ProgramFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;

  std::filesystem::path executable() const { return path_ / "velmaro"; }

  // Starts the program on the off-screen platform and waits (bounded) for its first tick at
  // `peer`; -1, with the reason on standard error, when it does not start or sends nothing.
  pid_t startSendingTo(const velmaro::test::JackPeer& peer) const {
    const pid_t pid = startOffscreen();
    if (pid < 0) {
      std::fprintf(stderr, "cannot start %s\n", executable().c_str());
      return -1;
    }
    if (!peer.waitForCount(1, std::chrono::seconds(20))) {
      std::fprintf(stderr, "velmaro sent nothing\n");
      kill(pid, SIGKILL);
      return -1;
    }
    return pid;
  }

  // Starts the program on the off-screen platform; -1 when it cannot be started.
  pid_t startOffscreen() const {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string exe = executable().string();
    char* args[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, args, environ) == 0 ? pid : -1;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace velmaro::bench
