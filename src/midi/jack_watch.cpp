/*
 * Keeps one JACK client open and answers port questions through it: listing foreign ports, finding
 * a free client name, making a connection and checking that it took effect. Two callbacks feed it
 * from the server: a shutdown sets an atomic flag, which the port queries test before asking the
 * server, and a new port is passed to the listener under a mutex. After connecting two ports, a
 * caller can poll with waitConnected until the link shows up.
 */
#include "midi/jack_watch.h"

#include <jack/midiport.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "midi/own_ports.h"

namespace velmaro {

namespace {

// libjack prints every failed connection attempt; a missing server is an ordinary case for us.
void quiet(const char*) {}

}  // namespace

std::shared_ptr<JackWatch> JackWatch::connect() {
  // The error function is one setting for the whole process, so the earlier one is put back before
  // either outcome returns.
  auto* previous = jack_error_callback;
  jack_set_error_function(quiet);
  jack_status_t status;
  const std::string name = std::string(kOwnClientPrefix) + " watch";
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  jack_set_error_function(previous);
  if (client == nullptr) return nullptr;
  std::shared_ptr<JackWatch> watch(new JackWatch(client));
  // JACK accepts callbacks only while a client is inactive, so both are registered before
  // activation. If activation fails, dropping the pointer closes the client.
  jack_on_info_shutdown(client, &JackWatch::onShutdown, watch.get());
  jack_set_port_registration_callback(client, &JackWatch::onPortRegistration, watch.get());
  if (jack_activate(client) != 0) return nullptr;
  return watch;
}

JackWatch::JackWatch(jack_client_t* client) : client_(client) {}

JackWatch::~JackWatch() {
  jack_client_close(client_);
}

void JackWatch::onShutdown(jack_status_t, const char*, void* self) {
  static_cast<JackWatch*>(self)->serverGone_.store(true, std::memory_order_release);
}

void JackWatch::onPortRegistration(jack_port_id_t, int registered, void* self) {
  if (!registered) return;  // a port that goes stays listed until the next start
  auto* watch = static_cast<JackWatch*>(self);
  // The lock is held through the call, so setPortListener waits for a running notification to
  // finish; a listener must therefore not call setPortListener from onPortsChanged.
  const std::lock_guard<std::mutex> lock(watch->listenerMutex_);
  if (watch->listener_) watch->listener_->onPortsChanged();
}

void JackWatch::setPortListener(MidiPortListener* listener) {
  const std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_ = listener;
}

std::vector<std::string> JackWatch::foreignMidiPorts(unsigned long flags) const {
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

std::string JackWatch::freeClientName(const std::string& base) const {
  for (int n = 1;; ++n) {
    // With "Synth" and "Synth 2" both taken, the third pass returns "Synth 3"; the first pass
    // tries the bare name.
    const std::string name = n == 1 ? base : base + " " + std::to_string(n);
    char* uuid = jack_get_uuid_for_client_name(client_, name.c_str());
    if (uuid == nullptr) return name;
    jack_free(uuid);
  }
}

bool JackWatch::portExists(const std::string& fullName) const {
  return !serverGone() && jack_port_by_name(client_, fullName.c_str()) != nullptr;
}

bool JackWatch::connect(const std::string& source, const std::string& destination) {
  if (serverGone()) return false;
  const int rc = jack_connect(client_, source.c_str(), destination.c_str());
  // EEXIST means the two ports were already connected, which serves the caller just as well.
  return rc == 0 || rc == EEXIST;
}

bool JackWatch::connected(const std::string& ownPort, const std::string& peerPort) const {
  if (serverGone()) return false;
  const jack_port_t* port = jack_port_by_name(client_, ownPort.c_str());
  return port != nullptr && jack_port_connected_to(port, peerPort.c_str()) != 0;
}

}  // namespace velmaro

namespace velmaro {

bool JackWatch::waitConnected(const std::string& ownPort, const std::string& peerPort) const {
  // A cycle takes a few milliseconds; a server that needs seconds is not working.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The link is tested before the clock, so one already in effect returns true without sleeping.
  while (!connected(ownPort, peerPort)) {
    if (serverGone() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velmaro
