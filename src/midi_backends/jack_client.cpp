#include "midi_backends/jack_client.h"

#include <jack/midiport.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/monotonic_time.h"
#include "midi_backends/backend_log.h"
#include "midi_backends/own_ports.h"

namespace velmaro {

namespace {

// libjack prints every failed connection attempt; a missing server is an ordinary case for us.
void quiet(const char*) {}

// A server that runs no cycle for this long is not coming back; a busy machine delays a cycle by
// milliseconds, not seconds.
constexpr std::int64_t kWatchdogNs = 2'000'000'000;
}  // namespace

template <typename Pred>
bool JackClient::waitFor(Pred done) const {
  const auto deadline = std::chrono::steady_clock::now() + confirmTimeout_;
  while (!done()) {
    if (serverGone() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polling the server, not a timer
  }
  return true;
}

std::shared_ptr<JackClient> JackClient::open(std::chrono::milliseconds confirmTimeout) {
  auto* previous = jack_error_callback;
  jack_set_error_function(quiet);
  jack_status_t status;
  const std::string name(kOwnClientPrefix);
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  jack_set_error_function(previous);
  if (client == nullptr) {
    logBackend("no JACK server answers (status 0x%x)", static_cast<unsigned>(status));
    return nullptr;
  }
  std::shared_ptr<JackClient> self(new JackClient(client, confirmTimeout));
  self->rate_.store(jack_get_sample_rate(client));
  self->lastCycleNs_.store(monotonicNowNs());
  jack_on_info_shutdown(client, &JackClient::onShutdown, self.get());
  if (jack_set_process_callback(client, &JackClient::process, self.get()) != 0 ||
      jack_set_port_registration_callback(client, &JackClient::onPortRegistration, self.get()) != 0 ||
      jack_set_sample_rate_callback(client, &JackClient::onSampleRate, self.get()) != 0 ||
      jack_activate(client) != 0) {
    logBackend("the JACK client could not be activated");
    return nullptr;
  }
  return self;
}

JackClient::JackClient(jack_client_t* client, std::chrono::milliseconds confirmTimeout)
    : client_(client), confirmTimeout_(confirmTimeout), own_(jack_get_client_name(client)) {}

JackClient::~JackClient() {
  // Closing deactivates first: no cycle runs once it returns.
  jack_client_close(client_);
}

bool JackClient::serverGone() const {
  if (shutdown_.load(std::memory_order_acquire)) return true;
  return monotonicNowNs() - lastCycleNs_.load(std::memory_order_relaxed) > kWatchdogNs;
}

void JackClient::onShutdown(jack_status_t, const char* reason, void* self) {
  static_cast<JackClient*>(self)->shutdown_.store(true, std::memory_order_release);
  logBackend("the JACK server shut us down: %s", reason ? reason : "");
}

int JackClient::onSampleRate(jack_nframes_t rate, void* self) {
  static_cast<JackClient*>(self)->rate_.store(rate);
  return 0;
}

void JackClient::onPortRegistration(jack_port_id_t, int registered, void* self) {
  if (!registered) return;  // a port that goes stays listed until the next start
  auto* c = static_cast<JackClient*>(self);
  const std::lock_guard<std::mutex> lock(c->listenerMutex_);
  if (c->listener_) c->listener_->onPortsChanged();
}

void JackClient::setPortListener(MidiPortListener* listener) {
  const std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_ = listener;
}

int JackClient::process(jack_nframes_t frames, void* self) {
  auto* c = static_cast<JackClient*>(self);
  c->lastCycleNs_.store(monotonicNowNs(), std::memory_order_relaxed);
  c->inCycle_.store(true);
  const jack_nframes_t start = jack_last_frame_time(c->client_);
  const jack_nframes_t rate = c->rate_.load(std::memory_order_relaxed);
  for (auto& slot : c->users_) {
    if (JackCycleUser* user = slot.load()) user->cycle(frames, start, rate);
  }
  c->inCycle_.store(false);
  return 0;
}

bool JackClient::attach(JackCycleUser& user) {
  for (auto& slot : users_) {
    JackCycleUser* empty = nullptr;
    if (slot.compare_exchange_strong(empty, &user)) return true;
  }
  return false;
}

void JackClient::detach(JackCycleUser& user) {
  for (auto& slot : users_) {
    JackCycleUser* expected = &user;
    slot.compare_exchange_strong(expected, nullptr);
  }
  // A cycle that started before the slot was cleared may still be using it; one that starts now
  // cannot see it. Cycles never block, so this wait is short.
  while (inCycle_.load()) std::this_thread::yield();
}

std::vector<std::string> JackClient::foreignMidiPorts(unsigned long flags) const {
  std::vector<std::string> names;
  if (serverGone()) return names;
  const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
  if (ports == nullptr) return names;
  for (const char** p = ports; *p != nullptr; ++p) {
    if (!isOwnPort(*p)) names.emplace_back(*p);
  }
  jack_free(ports);
  return names;
}

jack_port_t* JackClient::registerPort(const std::string& base, unsigned long flags) {
  if (serverGone()) return nullptr;
  const std::string client = jack_get_client_name(client_);
  for (int n = 1; n < 100; ++n) {
    const std::string shortName = n == 1 ? base : base + " " + std::to_string(n);
    const std::string fullName = client + ":" + shortName;
    if (jack_port_by_name(client_, fullName.c_str()) != nullptr) continue;
    jack_port_t* port = jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (port == nullptr) {
      logBackend("JACK refused to register the port %s", fullName.c_str());
      return nullptr;
    }
    if (!waitFor([&] { return jack_port_by_name(client_, fullName.c_str()) != nullptr; })) {
      logBackend("the JACK server never showed our new port %s", fullName.c_str());
      jack_port_unregister(client_, port);
      return nullptr;
    }
    return port;
  }
  return nullptr;
}

void JackClient::unregisterPort(jack_port_t* port) {
  if (port != nullptr) jack_port_unregister(client_, port);
}

bool JackClient::connect(jack_port_t* own, const std::string& peer) {
  const std::string ownName = jack_port_name(own);
  const bool output = (jack_port_flags(own) & JackPortIsOutput) != 0;
  const std::string& source = output ? ownName : peer;
  const std::string& destination = output ? peer : ownName;
  int rc = 0;
  const bool made = waitFor([&] {
    rc = jack_connect(client_, source.c_str(), destination.c_str());
    return rc == 0 || rc == EEXIST;
  });
  if (!made) {
    logBackend("JACK could not connect %s to %s (error %d)", source.c_str(), destination.c_str(), rc);
    return false;
  }
  if (!waitFor([&] { return connected(own, peer); })) {
    logBackend("the JACK server never confirmed the connection %s to %s", source.c_str(),
               destination.c_str());
    return false;
  }
  return true;
}

bool JackClient::connected(jack_port_t* own, const std::string& peer) const {
  return !serverGone() && jack_port_connected_to(own, peer.c_str()) != 0;
}

}  // namespace velmaro
