#include "support/pipewire_daemon.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sandbox/child_process.h"

namespace velmaro::test {

namespace {

void silent(const char*) {}

// The PipeWire whose JACK library this process loaded, when it is one unpacked beside the system's:
// its library folder <root>/usr/lib/<triplet>, found from the library's own path,
// <root>/usr/lib/<triplet>/pipewire-0.3/jack/libjack.so.0. Empty for the system's own (or jackd's
// library). The daemon must come from the same tree: a client library of one release talks to a
// daemon of another only by luck.
std::filesystem::path privatePipeWireLibDir() {
  namespace fs = std::filesystem;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&jack_client_open), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::error_code error;
  const fs::path jackDir = fs::canonical(info.dli_fname, error).parent_path();
  if (error || jackDir.filename() != "jack" || jackDir.parent_path().filename() != "pipewire-0.3") return {};
  const fs::path libDir = jackDir.parent_path().parent_path();
  const fs::path root = libDir.parent_path().parent_path().parent_path();
  if (root == "/" || !fs::exists(root / "usr" / "bin" / "pipewire")) return {};
  return libDir;
}

}  // namespace

bool testServerIsPipeWire() {
  if (const char* server = std::getenv("VELMARO_TEST_SERVER")) return std::string(server) == "pipewire";
  // pw-jack (or CTest's PipeWire variants) put PipeWire's libjack first on the library path.
  Dl_info info{};
  return ::dladdr(reinterpret_cast<const void*>(&jack_client_open), &info) != 0 &&
         info.dli_fname != nullptr && std::string(info.dli_fname).find("pipewire") != std::string::npos;
}

int loadedPipeWireMajor() {
  // PipeWire's libjack brings its libpipewire along, so the library's own version function is there.
  using Version = const char* (*)();
  const auto version = reinterpret_cast<Version>(::dlsym(RTLD_DEFAULT, "pw_get_library_version"));
  return version != nullptr && version() != nullptr ? std::atoi(version()) : -1;
}

PipeWireDaemon::PipeWireDaemon(std::chrono::milliseconds timeout, int quantumFrames) {
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "velmaro-pipewire-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder for PipeWire");
  folder_ = pattern;
  const fs::path runtime = fs::path(folder_) / "runtime";
  const fs::path config = fs::path(folder_) / "config";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(config / "pipewire" / "pipewire.conf.d");
  fs::create_directories(fs::path(folder_) / "state");
  // A PipeWire unpacked beside the system's reads its configuration from the system's data folder
  // unless this one has its own; copied, not pointed at with PIPEWIRE_CONFIG_DIR, which would make it
  // ignore the quantum drop-in below.
  const fs::path libDir = privatePipeWireLibDir();
  const bool privateTree = !libDir.empty();
  const fs::path root = privateTree ? libDir.parent_path().parent_path().parent_path() : fs::path("/");
  if (privateTree) {
    for (const char* name : {"pipewire.conf", "client.conf", "jack.conf"}) {
      const fs::path from = root / "usr" / "share" / "pipewire" / name;
      if (fs::exists(from)) fs::copy_file(from, config / "pipewire" / name);
    }
  }
  const std::string quantum = std::to_string(quantumFrames);
  std::ofstream(config / "pipewire" / "pipewire.conf.d" / "10-quantum.conf")
      << "context.properties = {\n"
      << "    default.clock.rate = 48000\n"
      << "    default.clock.quantum = " << quantum << "\n"
      << "    default.clock.min-quantum = " << quantum << "\n"
      << "    default.clock.max-quantum = " << quantum << "\n"
      << "}\n";

  setVariables();
  launch(timeout);
}

void PipeWireDaemon::restart(std::chrono::milliseconds timeout) {
  if (running()) return;
  setVariables();
  launch(timeout);
}

void PipeWireDaemon::setVariables() {
  namespace fs = std::filesystem;
  const fs::path runtime = fs::path(folder_) / "runtime";
  const fs::path config = fs::path(folder_) / "config";
  // Set for this process and inherited by the daemon and by every program a test starts. The session
  // bus points nowhere: without an address, newer releases start one of their own on $DISPLAY,
  // which broke the X connection of the programs under test on the same virtual display.
  const std::vector<std::pair<std::string, std::optional<std::string>>> variables = {
      {"XDG_RUNTIME_DIR", runtime.string()},
      {"PIPEWIRE_RUNTIME_DIR", runtime.string()},
      {"XDG_CONFIG_HOME", config.string()},
      {"XDG_STATE_HOME", (fs::path(folder_) / "state").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmaro-no-session-bus"},
      {"PIPEWIRE_REMOTE", std::nullopt},
  };
  // The daemon and every client library (ours and our children's) load their plugins and modules
  // from the same tree as the JACK library; the library path itself is the caller's (CTest sets it).
  // These stay set after the daemon stops: they belong to the library this process loaded, which a
  // program started then still uses (it crashed on the system's older plugins).
  if (const fs::path libDir = privatePipeWireLibDir(); !libDir.empty()) {
    ::setenv("SPA_PLUGIN_DIR", (libDir / "spa-0.2").c_str(), 1);
    ::setenv("PIPEWIRE_MODULE_DIR", (libDir / "pipewire-0.3").c_str(), 1);
  }
  for (const auto& [name, value] : variables) {
    const char* was = std::getenv(name.c_str());
    previous_[name] = was ? std::optional<std::string>(was) : std::nullopt;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void PipeWireDaemon::launch(std::chrono::milliseconds timeout) {
  namespace fs = std::filesystem;
  const fs::path runtime = fs::path(folder_) / "runtime";
  const fs::path libDir = privatePipeWireLibDir();
  const std::string daemon =
      libDir.empty()
          ? std::string("pipewire")
          : (libDir.parent_path().parent_path().parent_path() / "usr" / "bin" / "pipewire").string();
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the daemon must not outlive a crashed test
    if (::getppid() != parent) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::execlp(daemon.c_str(), "pipewire", static_cast<char*>(nullptr));
    ::_exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto* previousError = jack_error_callback;
  jack_set_error_function(silent);
  bool up = false;
  while (!up && std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    jack_status_t jackStatus;
    if (fs::exists(runtime / "pipewire-0")) {
      if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &jackStatus)) {
        jack_client_close(probe);
        up = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the daemon's start
  }
  jack_set_error_function(previousError);
  if (!up) {
    stop();
    throw std::runtime_error("pipewire did not come up");
  }
}

PipeWireDaemon::~PipeWireDaemon() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void PipeWireDaemon::stop() {
  if (pid_ > 0) {
    sandbox::EndChild(pid_, SIGTERM);
    pid_ = -1;
  }
  for (const auto& [name, value] : previous_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  previous_.clear();
}

}  // namespace velmaro::test
