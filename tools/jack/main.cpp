// velmaro-jack: what the scripts and tests ask of a JACK server, straight from libjack, so that they
// need no tool of a particular JACK release (jackd2's example tools left its package in later releases).
//   velmaro-jack running [SECONDS]          exit 0 once a server accepts a client (waits up to SECONDS)
//   velmaro-jack ports                      every port of the server, one full name a line
//   velmaro-jack wait-port NAME [SECONDS]   exit 0 once the port NAME exists (waits up to SECONDS, 10)
// The server is the one JACK_DEFAULT_SERVER names, as for every JACK program; none is ever started.
// Exit code 1: no server (or the wait ran out); 2: wrong usage.
#include <jack/jack.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void Quiet(const char*) {}

int Usage() {
  std::fprintf(stderr,
               "usage: velmaro-jack running [SECONDS]\n"
               "       velmaro-jack ports\n"
               "       velmaro-jack wait-port NAME [SECONDS]\n");
  return 2;
}

bool Seconds(const char* text, double& seconds) {
  char* end = nullptr;
  seconds = std::strtod(text, &end);
  return end != text && *end == '\0' && seconds >= 0 && seconds <= 3600;
}

Clock::time_point After(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

jack_client_t* Open() {
  return jack_client_open("velmaro-jack", JackNoStartServer, nullptr);
}

// A server coming up accepts no client until it is ready: try again until the deadline, a tenth of
// a second apart (each try is a connection attempt, not a busy loop).
jack_client_t* OpenBy(Clock::time_point deadline) {
  for (;;) {
    if (jack_client_t* client = Open()) return client;
    if (Clock::now() >= deadline) return nullptr;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  // libjack reports a server it cannot reach on stderr; here that is an answer, not an error.
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  const std::string command = argv[1];

  if (command == "running") {
    double seconds = 0;
    if (argc > 3 || (argc == 3 && !Seconds(argv[2], seconds))) return Usage();
    jack_client_t* client = OpenBy(After(seconds));
    if (!client) return 1;
    jack_client_close(client);
    return 0;
  }

  if (command == "ports") {
    if (argc != 2) return Usage();
    jack_client_t* client = Open();
    if (!client) {
      std::fprintf(stderr, "velmaro-jack: no JACK server\n");
      return 1;
    }
    if (const char** ports = jack_get_ports(client, nullptr, nullptr, 0)) {
      for (const char** p = ports; *p; ++p) std::printf("%s\n", *p);
      jack_free(ports);
    }
    jack_client_close(client);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  if (command == "wait-port") {
    double seconds = 10;
    if (argc < 3 || argc > 4 || (argc == 4 && !Seconds(argv[3], seconds))) return Usage();
    const auto deadline = After(seconds);
    jack_client_t* client = OpenBy(deadline);
    if (!client) {
      std::fprintf(stderr, "velmaro-jack: no JACK server\n");
      return 1;
    }
    // Asked again every 10 ms: a port appears in the server's graph when its owner registers it,
    // whichever client asks.
    bool found = false;
    for (;;) {
      found = jack_port_by_name(client, argv[2]) != nullptr;
      if (found || Clock::now() >= deadline) break;
      std::this_thread::sleep_for(10ms);
    }
    jack_client_close(client);
    if (!found) std::fprintf(stderr, "velmaro-jack: no port %s\n", argv[2]);
    return found ? 0 : 1;
  }

  return Usage();
}
