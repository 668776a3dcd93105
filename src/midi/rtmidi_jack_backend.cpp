/*
 * Offers the MIDI ports of other JACK clients as devices. The shared JackWatch answers for the
 * server's graph and makes the connections, while a JackOutputPort or JackInputPort carries the
 * data. Opening picks the peer by number, opens a port of ours and connects the two by name, with
 * nullptr when a step fails. An output keeps both names to check the link before each send.
 */
#include "midi/rtmidi_jack_backend.h"

#include <jack/jack.h>

#include <atomic>

#include "midi/jack_input_port.h"
#include "midi/jack_output_port.h"
#include "midi/own_ports.h"

namespace velmaro {

namespace {

const std::string kOwn(kOwnClientPrefix);

class JackOutput final : public MidiOutputConnection {
 public:
  // Members are initialised in declaration order, so ownPort_ reads the name from out_; the
  // parameter `out` is already empty by then.
  JackOutput(std::shared_ptr<JackWatch> watch, std::unique_ptr<JackOutputPort> out, std::string peerPort)
      : watch_(std::move(watch)),
        out_(std::move(out)),
        ownPort_(out_->fullName()),
        peerPort_(std::move(peerPort)) {}

  void send(const std::uint8_t* bytes, std::size_t size) override {
    // The port only fills a ring that the JACK cycle empties, so neither a vanished peer nor a
    // stopped server would ever show; ask the server's graph instead.
    if (watch_->serverGone()) throw MidiSystemError("The JACK server has stopped");
    if (!peerPort_.empty() && !watch_->connected(ownPort_, peerPort_)) {
      throw MidiSystemError("The MIDI device " + peerPort_ + " is no longer connected");
    }
    out_->send(bytes, size);
  }

 private:
  // Shared, so the watch that send() asks stays alive even if the backend goes first.
  std::shared_ptr<JackWatch> watch_;
  std::unique_ptr<JackOutputPort> out_;
  std::string ownPort_;
  std::string peerPort_;  // empty for our unconnected default port
};

class JackBackend final : public MidiBackend {
 public:
  explicit JackBackend(std::shared_ptr<JackWatch> watch) : watch_(std::move(watch)) {}

  // JACK names a port from its owner's side: what we send goes into another client's input port,
  // so output devices are inputs there.
  std::vector<std::string> outputDevices() override { return watch_->foreignMidiPorts(JackPortIsInput); }
  std::vector<std::string> inputDevices() override { return watch_->foreignMidiPorts(JackPortIsOutput); }
  std::string defaultOutputName() override { return kOwn + ":" + std::string(kDefaultOutputPort); }

  std::unique_ptr<MidiOutputConnection> openOutput(int index) override {
    if (watch_->serverGone()) return nullptr;
    std::string peer;
    std::string clientName;
    std::string portName;
    if (index == -1) {
      clientName = watch_->freeClientName(kOwn);
      portName = std::string(kDefaultOutputPort);
    } else {
      const auto devices = outputDevices();
      if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
      peer = devices[static_cast<std::size_t>(index)];
      clientName = watch_->freeClientName(kOwn + " out");
      portName = "out";
    }
    auto out = JackOutputPort::open(clientName, portName);
    if (!out) return nullptr;
    const std::string own = out->fullName();
    // The default port has no peer and skips this. For a device, both the request and the wait
    // must succeed, or the first send() could find no link and throw.
    if (!peer.empty() && !(watch_->connect(own, peer) && watch_->waitConnected(own, peer))) return nullptr;
    return std::make_unique<JackOutput>(watch_, std::move(out), peer);
  }

  std::unique_ptr<MidiInputConnection> openInput(int index, MidiInputSink& sink) override {
    if (watch_->serverGone()) return nullptr;
    const auto devices = inputDevices();
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
    const std::string peer = devices[static_cast<std::size_t>(index)];
    auto in = JackInputPort::open(watch_->freeClientName(kOwn + " in"), "in", sink);
    if (!in) return nullptr;
    const std::string own = in->fullName();
    // Data flows from the peer to us, so the peer comes first here, the reverse of openOutput;
    // waitConnected takes our port first either way.
    if (!watch_->connect(peer, own) || !watch_->waitConnected(own, peer)) return nullptr;
    return in;
  }

  void setPortListener(MidiPortListener* listener) override { watch_->setPortListener(listener); }

 private:
  std::shared_ptr<JackWatch> watch_;
};

}  // namespace

// `watch` must not be null: the backend's methods use it without a test.
std::unique_ptr<MidiBackend> makeRtMidiJackBackend(std::shared_ptr<JackWatch> watch) {
  return std::make_unique<JackBackend>(std::move(watch));
}

std::unique_ptr<MidiBackend> makeJackMidiBackend() {
  auto watch = JackWatch::connect();
  return watch ? makeRtMidiJackBackend(std::move(watch)) : nullptr;
}

}  // namespace velmaro
