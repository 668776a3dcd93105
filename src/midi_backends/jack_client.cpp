#include "midi_backends/jack_client.h"

#include <jack/midiport.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
// The transmitter counts as running while its messages come at least this often (a tick is 50 ms;
// a loaded machine wakes the timer late now and then).
constexpr std::int64_t kTransmittingNs = 150'000'000;

}  // namespace

JackPortSetup::State JackPortSetup::wait(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_until(lock, until, [&] { return state_ != State::Working; });
  if (state_ == State::Working) nobodyWaits_ = true;
  return state_;
}

JackPortSetup::State JackPortSetup::state() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::string JackPortSetup::reason() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return reason_;
}

std::shared_ptr<JackClient> JackClient::open(std::chrono::milliseconds confirmTimeout, bool logRefusal) {
  auto* previous = jack_error_callback;
  jack_set_error_function(quiet);
  jack_status_t status;
  const std::string name(kOwnClientPrefix);
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  jack_set_error_function(previous);
  if (client == nullptr) {
    if (logRefusal) logBackend("no JACK server answers (status 0x%x)", static_cast<unsigned>(status));
    return nullptr;
  }
  std::shared_ptr<JackClient> self(new JackClient(client, confirmTimeout));
  self->rate_.store(jack_get_sample_rate(client));
  self->lastCycleNs_.store(monotonicNowNs());
  // Both notices: jackd calls the one with a reason, PipeWire 0.3's library only the plain one
  // when its daemon goes (the cycle watchdog would otherwise take 2 s to notice).
  jack_on_info_shutdown(client, &JackClient::onShutdown, self.get());
  jack_on_shutdown(client, &JackClient::onPlainShutdown, self.get());
  if (jack_set_process_callback(client, &JackClient::process, self.get()) != 0 ||
      jack_set_port_registration_callback(client, &JackClient::onPortRegistration, self.get()) != 0 ||
      jack_set_sample_rate_callback(client, &JackClient::onSampleRate, self.get()) != 0) {
    logBackend("the JACK server refused our callbacks");
    return nullptr;
  }
  if (const int rc = jack_activate(client); rc != 0) {
    logBackend("the JACK client could not be activated (error %d)", rc);
    return nullptr;
  }
  return self;
}

JackClient::JackClient(jack_client_t* client, std::chrono::milliseconds confirmTimeout)
    : client_(client),
      confirmTimeout_(confirmTimeout),
      own_(jack_get_client_name(client)),
      setUpThread_([this] { runJobs(); }) {}

JackClient::~JackClient() {
  {
    const std::lock_guard<std::mutex> lock(jobsMutex_);
    stopping_ = true;
  }
  jobsChanged_.notify_all();
  setUpThread_.join();  // after the jobs posted so far: every port is unregistered by then
  // Closing deactivates first: no cycle runs once it returns.
  if (const int rc = jack_client_close(client_); rc != 0)
    logBackend("closing the JACK client failed (error %d)", rc);
}

std::int64_t JackClient::monotonicNow() {
  return monotonicNowNs();
}

bool JackClient::serverGone() const {
  const bool notice = shutdown_.load(std::memory_order_acquire);
  if (!notice && monotonicNowNs() - lastCycleNs_.load(std::memory_order_relaxed) <= kWatchdogNs) return false;
  if (!goneLogged_.exchange(true)) {
    if (!notice) {
      logBackend("the JACK server has run no cycle of ours for 2 s: taken as stopped");
    } else if (reasonReady_.load(std::memory_order_acquire)) {
      logBackend("the JACK server shut us down: %s", shutdownReason_);
    } else {
      logBackend("the JACK server shut us down");
    }
  }
  return true;
}

void JackClient::onShutdown(jack_status_t, const char* reason, void* self) {
  // JACK may call this on its real-time thread, as it would a signal handler: the reason is copied
  // into the buffer kept for it and the flag set, nothing more. The window thread logs it.
  auto* c = static_cast<JackClient*>(self);
  if (!c->reasonClaimed_.test_and_set(std::memory_order_acq_rel)) {
    std::size_t n = 0;
    for (; reason != nullptr && reason[n] != '\0' && n + 1 < kReasonSize; ++n)
      c->shutdownReason_[n] = reason[n];
    c->shutdownReason_[n] = '\0';
    c->reasonReady_.store(true, std::memory_order_release);
  }
  c->shutdown_.store(true, std::memory_order_release);
}

void JackClient::onPlainShutdown(void* self) {
  // As onShutdown, without a reason to keep.
  static_cast<JackClient*>(self)->shutdown_.store(true, std::memory_order_release);
}

int JackClient::onSampleRate(jack_nframes_t rate, void* self) {
  static_cast<JackClient*>(self)->rate_.store(rate);
  return 0;
}

void JackClient::onPortRegistration(jack_port_id_t id, int registered, void* self) {
  // A port that goes matters as much as one that comes: a chosen port may have gone. Some servers
  // announce the end of a port while it is still listed (its client is on its way out): its name
  // is kept aside until a port of that name is announced again, so that whoever reads the lists
  // on this news finds it gone.
  auto* c = static_cast<JackClient*>(self);
  if (const jack_port_t* port = jack_port_by_id(c->client_, id)) {
    if (const char* name = jack_port_name(port)) {
      const std::lock_guard<std::mutex> lock(c->goingMutex_);
      if (registered) {
        c->going_.erase(name);
      } else {
        c->going_.insert(name);
      }
    }
  }
  const std::lock_guard<std::mutex> lock(c->listenerMutex_);
  if (c->listener_) c->listener_->onPortsChanged();
}

void JackClient::setPortListener(MidiPortListener* listener) {
  const std::lock_guard<std::mutex> lock(listenerMutex_);
  listener_ = listener;
}

int JackClient::process(jack_nframes_t frames, void* self) {
  auto* c = static_cast<JackClient*>(self);
  if (const CycleHook enter = c->enterHook_.load(std::memory_order_relaxed)) enter();
  c->lastCycleNs_.store(monotonicNowNs(), std::memory_order_relaxed);  // the vDSO's clock: no system call
  c->cycles_.fetch_add(1);
  const jack_nframes_t start = jack_last_frame_time(c->client_);
  const jack_nframes_t rate = c->rate_.load(std::memory_order_relaxed);
  for (auto& slot : c->users_) {
    if (JackCycleUser* user = slot.load()) user->cycle(frames, start, rate);
  }
  c->cycles_.fetch_add(1);
  if (const CycleHook leave = c->leaveHook_.load(std::memory_order_relaxed)) leave();
  return 0;
}

jack_nframes_t JackClient::frameTime() const {
  // In this order, so that a cycle that begins between the two reads raises the floor rather than
  // leaving the interpolation below it.
  const jack_nframes_t interpolated = jack_frame_time(client_);
  const jack_nframes_t cycleStart = jack_last_frame_time(client_);
  // As a difference: the frame counter wraps after 2^32 frames.
  const auto sinceStart = static_cast<std::int32_t>(interpolated - cycleStart);
  const auto period = static_cast<std::int32_t>(jack_get_buffer_size(client_));
  return cycleStart + static_cast<jack_nframes_t>(std::clamp(sinceStart, 0, period));
}

bool JackClient::attach(JackCycleUser& user) {
  for (auto& slot : users_) {
    JackCycleUser* empty = nullptr;
    if (slot.compare_exchange_strong(empty, &user)) return true;
  }
  return false;
}

bool JackClient::detach(JackCycleUser& user, std::chrono::milliseconds bound) {
  for (auto& slot : users_) {
    JackCycleUser* expected = &user;
    slot.compare_exchange_strong(expected, nullptr);
  }
  // A cycle that started before the slot was cleared may still be using it; one that starts now
  // cannot see it.
  return awaitCycleEnd(bound);
}

// A cycle takes microseconds, but a process thread that the server stopped in mid-cycle, or that
// was cancelled there, never ends it: the wait is bounded.
bool JackClient::awaitCycleEnd(std::chrono::milliseconds bound) {
  const std::uint64_t seen = cycles_.load();
  if (seen % 2 == 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (cycles_.load() == seen) {
    if (serverGone() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void JackClient::waitForCycleEnd(std::uint64_t seen) const {
  if (seen % 2 == 0) return;
  while (cycles_.load() == seen && !serverGone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the set-up thread's own time
  }
}

std::vector<std::string> JackClient::foreignMidiPorts(unsigned long flags) const {
  std::vector<std::string> names;
  if (serverGone()) return names;
  const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, flags);
  if (ports == nullptr) return names;
  {
    const std::lock_guard<std::mutex> lock(goingMutex_);
    for (const char** p = ports; *p != nullptr; ++p) {
      if (!isOwnPort(*p) && going_.find(*p) == going_.end()) names.emplace_back(*p);
    }
  }
  jack_free(ports);
  return names;
}

std::chrono::steady_clock::time_point JackClient::setUpDeadline() const {
  const bool transmitting = lastSendNs_ != 0 && monotonicNowNs() - lastSendNs_ < kTransmittingNs;
  // The set-up's own bound, and a moment for the set-up thread to report its end.
  return std::chrono::steady_clock::now() +
         (transmitting ? kTickShare : confirmTimeout_ + std::chrono::milliseconds(500));
}

void JackClient::post(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  jobsChanged_.notify_one();
}

void JackClient::runJobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      jobsChanged_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and every job done
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();  // without the lock: the window thread may post meanwhile
  }
}

void JackClient::setUp(const std::shared_ptr<JackPortSetup>& setup, const std::string& base,
                       unsigned long flags, const std::string& peer) {
  post([this, setup, base, flags, peer] { runSetUp(*setup, base, flags, peer); });
}

void JackClient::runSetUp(JackPortSetup& setup, const std::string& base, unsigned long flags,
                          const std::string& peer) {
  {
    const std::lock_guard<std::mutex> lock(setup.mutex_);
    if (setup.cancelled_) return;  // let go before its turn came
  }
  std::string why;
  jack_port_t* port = registerPort(base, flags, why);
  if (port != nullptr) {
    const std::lock_guard<std::mutex> lock(setup.mutex_);
    setup.port_ = port;
  }
  const bool made = port != nullptr && (peer.empty() || connect(port, peer, why));
  {
    const std::lock_guard<std::mutex> lock(setup.mutex_);
    if (setup.cancelled_) return;  // let go meanwhile: the tear-down unregisters the port
    if (made) {
      setup.user_->port_ = port;
      if (attach(*setup.user_)) {
        setup.attached_ = true;
        setup.state_ = JackPortSetup::State::Ready;
      } else {
        why = "every cycle slot of our JACK client is taken";
      }
    }
    if (setup.state_ != JackPortSetup::State::Ready) {
      setup.state_ = JackPortSetup::State::Failed;
      setup.reason_ = why;
      if (setup.nobodyWaits_) logBackend("%s", why.c_str());
    }
  }
  setup.changed_.notify_all();
}

void JackClient::tearDown(const std::shared_ptr<JackPortSetup>& setup) {
  bool attached = false;
  {
    const std::lock_guard<std::mutex> lock(setup->mutex_);
    setup->cancelled_ = true;
    attached = setup->attached_;
  }
  bool quiet = true;
  std::uint64_t seen = 0;
  if (attached) {
    quiet = detach(*setup->user_, kTickShare);
    seen = cycles_.load();
    if (!quiet)
      logBackend("a cycle of ours has not ended after %lld ms", static_cast<long long>(kTickShare.count()));
  }
  // After the set-up job (the jobs run in order), so the port it registered is known by then.
  post([this, setup, quiet, seen] {
    if (!quiet) waitForCycleEnd(seen);
    jack_port_t* port = nullptr;
    {
      const std::lock_guard<std::mutex> lock(setup->mutex_);
      port = setup->port_;
    }
    unregisterPort(port);
  });
}

jack_port_t* JackClient::registerPort(const std::string& base, unsigned long flags, std::string& why) {
  if (serverGone()) {
    why = "the JACK server has stopped";
    return nullptr;
  }
  const std::string client = jack_get_client_name(client_);
  for (int n = 1; n < 100; ++n) {
    const std::string shortName = n == 1 ? base : base + " " + std::to_string(n);
    const std::string fullName = client + ":" + shortName;
    if (jack_port_by_name(client_, fullName.c_str()) != nullptr) continue;
    jack_port_t* port = jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
    if (port == nullptr) why = "JACK refused to register the port " + fullName;
    return port;
  }
  why = "JACK has no free name for a port " + base;
  return nullptr;
}

void JackClient::unregisterPort(jack_port_t* port) {
  if (port == nullptr) return;
  if (const int rc = jack_port_unregister(client_, port); rc != 0 && !serverGone()) {
    logBackend("JACK refused to unregister a port of ours (error %d)", rc);
  }
}

bool JackClient::connect(jack_port_t* own, const std::string& peer, std::string& why) {
  const std::string ownName = jack_port_name(own);
  const bool output = (jack_port_flags(own) & JackPortIsOutput) != 0;
  const std::string& source = output ? ownName : peer;
  const std::string& destination = output ? peer : ownName;
  const auto deadline = std::chrono::steady_clock::now() + confirmTimeout_;
  const auto expired = [&] { return serverGone() || std::chrono::steady_clock::now() >= deadline; };
  if (jack_port_by_name(client_, peer.c_str()) == nullptr) {
    why = "the JACK port " + peer + " does not exist";
    return false;
  }
  // Some servers show a port of ours to the connection request a moment after registering it:
  // only then is a refused request asked again.
  for (;;) {
    const int rc = jack_connect(client_, source.c_str(), destination.c_str());
    if (rc == 0 || rc == EEXIST) break;
    if (jack_port_by_name(client_, ownName.c_str()) != nullptr || expired()) {
      why = "JACK could not connect " + source + " to " + destination + " (error " + std::to_string(rc) + ")";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the set-up thread's own time
  }
  // The server takes a new connection into its graph at the start of a later cycle.
  while (!connected(own, peer)) {
    if (expired()) {
      why = "the JACK server never confirmed the connection " + source + " to " + destination;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool JackClient::connected(jack_port_t* own, const std::string& peer) const {
  return !serverGone() && jack_port_connected_to(own, peer.c_str()) != 0;
}

}  // namespace velmaro
