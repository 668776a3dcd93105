#include "midi_backends/jack_backend.h"

#include <chrono>
#include <thread>

#include "midi_backends/backend_log.h"
#include "midi_backends/jack_input_port.h"
#include "midi_backends/jack_output_port.h"
#include "midi_backends/own_ports.h"

namespace velmaro {

namespace {

class JackOutput final : public MidiOutputConnection {
 public:
  JackOutput(std::shared_ptr<JackClient> client, std::unique_ptr<JackOutputPort> out, std::string peer)
      : client_(std::move(client)), out_(std::move(out)), peer_(std::move(peer)) {}

  void send(const std::uint8_t* bytes, std::size_t size) override {
    // The port only fills a ring that the JACK cycle empties, so neither a vanished peer nor a
    // stopped server would ever show; ask the server's graph and the cycle watchdog instead.
    if (client_->serverGone()) throw MidiSystemError("The JACK server has stopped");
    if (!peer_.empty() && !client_->connected(out_->port(), peer_)) {
      throw MidiSystemError("The MIDI device " + peer_ + " is no longer connected");
    }
    out_->send(bytes, size);
    const std::uint64_t late = out_->lateCount();
    if (late != lateSeen_) {
      logBackend("%llu message(s) on %s went out after their frame (a skipped cycle)",
                 static_cast<unsigned long long>(late - lateSeen_), out_->fullName().c_str());
      lateSeen_ = late;
    }
    const std::uint64_t realigned = out_->realignedCount();
    if (realigned != realignedSeen_) {
      logBackend("the frame grid of %s started afresh: the server's frames fell behind our timer",
                 out_->fullName().c_str());
      realignedSeen_ = realigned;
    }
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
  std::shared_ptr<JackClient> client_;
  std::unique_ptr<JackOutputPort> out_;
  std::string peer_;  // empty for our unconnected default port
  std::uint64_t lateSeen_ = 0;
  std::uint64_t realignedSeen_ = 0;
};

class JackBackend final : public MidiBackend {
 public:
  explicit JackBackend(std::shared_ptr<JackClient> client) : client_(std::move(client)) {}

  void setPortListener(MidiPortListener* listener) override { client_->setPortListener(listener); }
  std::vector<std::string> outputDevices() override { return client_->foreignMidiPorts(JackPortIsInput); }
  std::vector<std::string> inputDevices() override { return client_->foreignMidiPorts(JackPortIsOutput); }

  std::unique_ptr<MidiOutputConnection> openOutput(int index) override {
    if (client_->serverGone()) return nullptr;
    std::string peer;
    if (index != -1) {
      const auto devices = outputDevices();
      if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
      peer = devices[static_cast<std::size_t>(index)];
    }
    auto out = JackOutputPort::open(client_, peer.empty() ? std::string(kDefaultOutputPort) : "out");
    if (!out) return nullptr;
    if (!peer.empty() && !client_->connect(out->port(), peer)) return nullptr;
    return std::make_unique<JackOutput>(client_, std::move(out), peer);
  }

  std::unique_ptr<MidiInputConnection> openInput(int index, MidiInputSink& sink) override {
    if (client_->serverGone()) return nullptr;
    const auto devices = inputDevices();
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
    const std::string peer = devices[static_cast<std::size_t>(index)];
    auto in = JackInputPort::open(client_, "in", sink);
    if (!in || !client_->connect(in->port(), peer)) return nullptr;
    return in;
  }

 private:
  std::shared_ptr<JackClient> client_;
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
