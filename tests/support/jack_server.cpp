#include "support/jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "sandbox/child_process.h"
#include "sandbox/private_jack.h"

namespace velmaro::test {

namespace {

void silent(const char*) {}

std::atomic<int> serial{0};

}  // namespace

// Where the process has a /dev/shm of its own, its servers meet no other JACK server; otherwise it
// waits for its turn among the processes that share the machine's.
JackServer::JackServer(std::chrono::milliseconds timeout, int periodFrames)
    : name_("velmaro-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++)),
      periodFrames_(periodFrames) {
  if (testServerIsPipeWire()) {
    pipewire_ = std::make_unique<PipeWireDaemon>(timeout, periodFrames);
    return;
  }
  sandbox::TakeTurnWithSharedJack();
  if (!launch(std::chrono::steady_clock::now() + timeout, periodFrames, false)) {
    throw std::runtime_error("jackd " + name_ + " exited at once (is JACK's registry of servers full?)");
  }
}

bool JackServer::launch(std::chrono::steady_clock::time_point deadline, int periodFrames, bool keepProbe) {
  const std::string period = std::to_string(periodFrames);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The server must not outlive a crashed test.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    // --sync: the server waits for every client each cycle. Without it a client that is late on a
    // busy machine misses the cycle, and its MIDI with it; tests count every message. Benchmarks
    // ask for a server like a user's instead (VELMARO_JACK_LIKE_A_USER=1): real-time where the
    // system allows it (jackd goes on without it where it does not), and no --sync.
    const char* likeAUser = std::getenv("VELMARO_JACK_LIKE_A_USER");
    if (likeAUser != nullptr && std::string(likeAUser) == "1") {
      ::execlp("jackd", "jackd", "--realtime", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p",
               period.c_str(), static_cast<char*>(nullptr));
    } else {
      ::execlp("jackd", "jackd", "--no-realtime", "--sync", "-n", name_.c_str(), "-d", "dummy", "-r", "48000",
               "-p", period.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }

  if (!previousDefault_) {
    if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) previousDefault_ = previous;
  }
  ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);

  // Bounded wait for the real I/O of the server coming up; a server that exits at once found its
  // name taken.
  auto* previousError = jack_error_callback;
  jack_set_error_function(silent);
  bool up = false;
  bool exited = false;
  while (!up && std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exited = true;
      break;
    }
    jack_status_t jackStatus;
    if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &jackStatus)) {
      if (keepProbe) {
        probe_ = probe;
      } else {
        jack_client_close(probe);
      }
      up = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  jack_set_error_function(previousError);
  if (up) return true;
  stop();
  if (exited) return false;
  throw std::runtime_error("jackd " + name_ + " did not come up");
}

void JackServer::restart(std::chrono::milliseconds timeout) {
  if (running()) return;
  if (pipewire_) {
    pipewire_->restart(timeout);
    return;
  }
  if (!launch(std::chrono::steady_clock::now() + timeout, periodFrames_, true))
    throw std::runtime_error("jackd " + name_ + " did not start again");
}

void JackServer::restartWithPeriod(int periodFrames, std::chrono::milliseconds timeout) {
  if (pipewire_) return;
  stop();
  periodFrames_ = periodFrames;
  restart(timeout);
}

JackServer::~JackServer() {
  stop();
  // Clients that outlived the server (tests that stop it on purpose) leave their semaphores behind
  // in /dev/shm; the names carry the server's name, which was ours alone.
  const std::string prefix = "jack_sem." + std::to_string(::getuid()) + "_" + name_ + "_";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
    if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path(), ignored);
  }
}

void JackServer::stop() {
  if (pipewire_) {
    pipewire_->stop();
    return;
  }
  if (probe_ != nullptr) {
    jack_client_close(probe_);
    probe_ = nullptr;
  }
  if (pid_ > 0) {
    sandbox::EndChild(pid_, SIGTERM);
    pid_ = -1;
  }
  if (previousDefault_) {
    ::setenv("JACK_DEFAULT_SERVER", previousDefault_->c_str(), 1);
  } else {
    ::unsetenv("JACK_DEFAULT_SERVER");
  }
}

}  // namespace velmaro::test
