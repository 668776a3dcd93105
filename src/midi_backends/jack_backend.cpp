#include "midi_backends/jack_backend.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/monotonic_time.h"
#include "midi_backends/backend_log.h"
#include "midi_backends/jack_input_port.h"
#include "midi_backends/jack_output_port.h"
#include "midi_backends/own_ports.h"

namespace velmaro {

namespace {

// Waits (bounded: see JackClient::setUpDeadline) for a port's set-up. A set-up that fails in that
// time fails the open with its reason; one still under way goes on in the background, and the
// connection is open meanwhile.
void awaitSetUp(JackClient& client, JackPortSetup& setup) {
  if (setup.wait(client.setUpDeadline()) == JackPortSetup::State::Failed)
    throw MidiSystemError(setup.reason());
}

class JackOutput final : public MidiOutputConnection {
 public:
  JackOutput(std::shared_ptr<JackClient> client, std::string peer)
      : client_(std::move(client)),
        out_(std::make_shared<JackOutputPort>()),
        setup_(std::make_shared<JackPortSetup>(out_)),
        peer_(std::move(peer)) {
    client_->setUp(setup_, peer_.empty() ? std::string(kDefaultOutputPort) : "out", JackPortIsOutput, peer_);
    try {
      awaitSetUp(*client_, *setup_);
    } catch (...) {
      client_->tearDown(setup_);
      throw;
    }
  }
  // Out of the cycle first; the port and the queue go later, on the set-up thread.
  ~JackOutput() override { client_->tearDown(setup_); }

  // The cycle makes the ticks, at the server's frames: a UI thread held up by anything costs none.
  // Once this returns, the transmitter handed over before is no cycle's any more (unless the
  // process thread is stuck, which the bounded wait logs).
  bool makeTicks(Transmitter* transmitter) override {
    out_->makeTicks(transmitter);
    if (!client_->awaitCycleEnd(kLetGoBound))
      logBackend("a cycle of %s did not end within %lld ms after its ticks were taken back", name().c_str(),
                 static_cast<long long>(kLetGoBound.count()));
    return true;
  }
  void checkTicks() override {
    if (std::string why = failure(); !why.empty()) throw MidiSystemError(why);
    report();
  }

  void send(const std::uint8_t* bytes, std::size_t size) override {
    if (std::string why = failure(); !why.empty()) throw MidiSystemError(why);
    client_->noteSend();
    out_->send(bytes, size, client_->frameTime());
    report();
  }

  std::string failure() const override {
    // The port only fills a ring that the JACK cycle empties, so neither a vanished peer nor a
    // stopped server would ever show in a send; ask the server's graph and the cycle watchdog.
    if (client_->serverGone()) return "The JACK server has stopped";
    // Until its set-up has ended, the port is not in the cycle: what is queued meanwhile waits
    // there and goes out, on a new grid, once the connection is in the server's graph.
    const JackPortSetup::State state = setup_->state();
    if (state == JackPortSetup::State::Failed) return setup_->reason();
    if (state == JackPortSetup::State::Ready && !peer_.empty() && !client_->connected(out_->port(), peer_))
      return deviceGoneText(peer_);
    return {};
  }

  bool waitUntilSent(std::chrono::milliseconds timeout) override {
    // The last message waits for its grid point, up to a tick; the cycle that writes it is the
    // server's, so there is nothing to be told and the queue is looked at every millisecond.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_->queued() > 0) {
      if (client_->serverGone() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  // What the process thread counted since the last send, for the log.
  void report() {
    const std::uint64_t late = out_->lateCount();
    if (late != lateSeen_) {
      logBackend("%llu message(s) on %s went out after their frame (a skipped cycle)",
                 static_cast<unsigned long long>(late - lateSeen_), name().c_str());
      lateSeen_ = late;
    }
    const std::uint64_t realigned = out_->realignedCount();
    if (realigned != realignedSeen_) {
      logBackend("the frame grid of %s started afresh: the server's frames fell behind our timer",
                 name().c_str());
      realignedSeen_ = realigned;
    }
    const std::uint64_t dropped = out_->droppedCount();
    if (dropped != droppedSeen_) {
      logBackend("%llu message(s) on %s were dropped: the queue or the cycle's buffer was full",
                 static_cast<unsigned long long>(dropped - droppedSeen_), name().c_str());
      droppedSeen_ = dropped;
    }
  }
  std::string name() const {
    // The port is the set-up thread's until the set-up is Ready.
    return setup_->state() == JackPortSetup::State::Ready ? jack_port_name(out_->port()) : "our output";
  }

  static constexpr std::chrono::milliseconds kLetGoBound{20};  // a cycle takes microseconds

  std::shared_ptr<JackClient> client_;
  std::shared_ptr<JackOutputPort> out_;
  std::shared_ptr<JackPortSetup> setup_;
  std::string peer_;  // empty for our unconnected default port
  std::uint64_t lateSeen_ = 0;
  std::uint64_t realignedSeen_ = 0;
  std::uint64_t droppedSeen_ = 0;
};

class JackInput final : public MidiInputConnection {
 public:
  JackInput(std::shared_ptr<JackClient> client, const std::string& peer, MidiInputSink& sink)
      : client_(std::move(client)),
        in_(std::make_shared<JackInputPort>(sink)),
        setup_(std::make_shared<JackPortSetup>(in_)) {
    client_->setUp(setup_, "in", JackPortIsInput, peer);
    try {
      awaitSetUp(*client_, *setup_);
    } catch (...) {
      client_->tearDown(setup_);
      throw;
    }
  }
  // Leaves the cycle first: once it returns, the sink is never called again.
  ~JackInput() override { client_->tearDown(setup_); }

  void start() override { in_->start(); }
  void stop() override { in_->stop(); }

 private:
  std::shared_ptr<JackClient> client_;
  std::shared_ptr<JackInputPort> in_;
  std::shared_ptr<JackPortSetup> setup_;
};

// The backend outlives the server it started on: a watch thread looks at the server every
// kServerPoll; once it has gone, it takes the client away from the window (every port went with the
// server) and tells the listener. The connections that still hold the old client let it go as the
// window learns of the loss; the watch then closes it, on its own thread, and asks for a new client
// every kServerPoll until a server of that name answers again, and tells the listener once more.
// The window thread never waits for any of this: it only ever sees the client of the moment, or none.
//
// The old client is closed before a new one is opened, never after: jackd's library keeps state for
// all clients of a process, and when a new client opens while one that lost its server is still
// open, it closes and frees that one itself, under the feet of whoever still holds it.
class JackBackend final : public MidiBackend {
 public:
  // How often the server is looked at, and asked for while it is away: a failed request costs a
  // few milliseconds, and a server that comes back is rejoined within this.
  static constexpr std::chrono::milliseconds kServerPoll{100};

  explicit JackBackend(std::shared_ptr<JackClient> client)
      : confirmTimeout_(client->confirmTimeout()), client_(std::move(client)), watch_([this] { watch(); }) {}

  ~JackBackend() override {
    {
      const std::lock_guard<std::mutex> lock(watchMutex_);
      stopping_ = true;
    }
    watchChanged_.notify_all();
    // Within a poll, unless the watch is inside a request to a server that does not answer: JACK's
    // library has no bound on those, so the program bounds its own end instead.
    watch_.join();
    if (auto c = client()) c->setPortListener(nullptr);
  }

  void setPortListener(MidiPortListener* listener) override {
    const std::lock_guard<std::mutex> lock(listenerMutex_);
    listener_ = listener;
    if (auto c = client()) c->setPortListener(listener);
  }
  std::vector<std::string> outputDevices() override {
    const auto c = client();
    return c ? c->foreignMidiPorts(JackPortIsInput) : std::vector<std::string>{};
  }
  std::vector<std::string> inputDevices() override {
    const auto c = client();
    return c ? c->foreignMidiPorts(JackPortIsOutput) : std::vector<std::string>{};
  }

  std::unique_ptr<MidiOutputConnection> openOutput(int index) override {
    const auto c = client();
    if (!c || c->serverGone()) return nullptr;
    std::string peer;
    if (index != -1) {
      const auto devices = c->foreignMidiPorts(JackPortIsInput);
      if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
      peer = devices[static_cast<std::size_t>(index)];
    }
    // A client opened afresh has not seen the transmitter yet: the wait for the set-up stays
    // within its share of a tick all the same.
    c->noteSendAt(lastTickNs_);
    return std::make_unique<JackOutput>(c, peer);
  }

  void noteTransmitterTick() override {
    lastTickNs_ = monotonicNowNs();
    if (const auto c = client()) c->noteSend();
  }

  std::unique_ptr<MidiInputConnection> openInput(int index, MidiInputSink& sink) override {
    const auto c = client();
    if (!c || c->serverGone()) return nullptr;
    const auto devices = c->foreignMidiPorts(JackPortIsOutput);
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
    const std::string peer = devices[static_cast<std::size_t>(index)];
    c->noteSendAt(lastTickNs_);
    return std::make_unique<JackInput>(c, peer, sink);
  }

 private:
  std::shared_ptr<JackClient> client() const {
    const std::lock_guard<std::mutex> lock(clientMutex_);
    return client_;
  }

  void tellListener() {
    const std::lock_guard<std::mutex> lock(listenerMutex_);
    if (listener_) listener_->onPortsChanged();
  }

  void watch() {
    std::shared_ptr<JackClient> retired;  // the client whose server went, until it is closed
    for (;;) {
      {
        // Held only while waiting: what follows may wait for a server that does not answer, and
        // the backend's end must still be able to say stop meanwhile.
        std::unique_lock<std::mutex> lock(watchMutex_);
        if (watchChanged_.wait_for(lock, kServerPoll, [&] { return stopping_; })) return;
      }
      std::shared_ptr<JackClient> current = client();
      if (current && !current->serverGone()) continue;
      if (current) {
        {
          const std::lock_guard<std::mutex> listenerLock(listenerMutex_);
          current->setPortListener(nullptr);
          const std::lock_guard<std::mutex> clientLock(clientMutex_);
          client_.reset();
        }
        retired = std::move(current);
        tellListener();
      }
      if (retired) {
        // Held by connections the window has not let go of yet: looked at again next time.
        if (retired.use_count() > 1) continue;
        retired.reset();  // closes it here, off the window thread: a close can take a while
      }
      std::shared_ptr<JackClient> fresh = JackClient::open(confirmTimeout_, false);
      if (!fresh) continue;
      logBackend("a JACK server answers again: our client is open once more");
      {
        const std::lock_guard<std::mutex> listenerLock(listenerMutex_);
        fresh->setPortListener(listener_);
        const std::lock_guard<std::mutex> clientLock(clientMutex_);
        client_ = std::move(fresh);
      }
      tellListener();
    }
  }

  const std::chrono::milliseconds confirmTimeout_;
  mutable std::mutex clientMutex_;
  std::shared_ptr<JackClient> client_;  // none while the server is away
  std::mutex listenerMutex_;            // held while the listener is told, so removing it is final
  MidiPortListener* listener_ = nullptr;
  std::mutex watchMutex_;
  std::condition_variable watchChanged_;
  bool stopping_ = false;
  std::int64_t lastTickNs_ = 0;  // the window thread's own: when the transmitter last ticked
  std::thread watch_;            // last: it starts once everything it uses is there
};

}  // namespace

std::unique_ptr<MidiBackend> makeJackBackend(std::shared_ptr<JackClient> client) {
  return std::make_unique<JackBackend>(std::move(client));
}

std::unique_ptr<MidiBackend> makeJackMidiBackend() {
  auto client = JackClient::open();
  return client ? makeJackBackend(std::move(client)) : nullptr;
}

}  // namespace velmaro
