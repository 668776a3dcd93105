/*
 * Lists the ALSA sequencer ports of other programs and opens them through RtMidi. Two clients kept
 * for the backend's life do the listing, and each opened connection gets a client of its own. A
 * device number counts foreign ports only, so opening goes from number to name and from there to
 * RtMidi's number. A refused open gives nullptr, a failed send throws MidiSystemError.
 */
#include "midi/rtmidi_alsa_backend.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>

#include "midi/own_ports.h"
#include "midi/rtmidi_errors.h"
#include "midi/rtmidi_input.h"

namespace velmaro {

namespace {

const std::string kOwn(kOwnClientPrefix);

// Leaving ports out shifts the numbers: if RtMidi has "synth:in 20:0", "Velmaro:out 128:0" and
// "piano:in 129:0" as 0, 1 and 2, the piano is device 1 here.
std::vector<std::string> foreignPorts(RtMidi& midi) {
  std::vector<std::string> names;
  const unsigned count = midi.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    std::string name = midi.getPortName(i);
    if (!name.empty() && !isOwnPort(name)) names.push_back(std::move(name));
  }
  return names;
}

// RtMidi's own number for a port name, or -1.
int rtMidiIndexOf(RtMidi& midi, const std::string& name) {
  const unsigned count = midi.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    if (midi.getPortName(i) == name) return static_cast<int>(i);
  }
  return -1;
}

class AlsaOutput final : public MidiOutputConnection {
 public:
  AlsaOutput(std::unique_ptr<RtMidiOut> out, RtMidiOut& lister, std::string peer)
      : out_(std::move(out)), lister_(lister), peer_(std::move(peer)) {
    trap_.attach(*out_);
  }

  void send(const std::uint8_t* bytes, std::size_t size) override {
    // A removed port takes its subscription with it silently; look for the name instead.
    if (!peer_.empty() && rtMidiIndexOf(lister_, peer_) < 0) {
      throw MidiSystemError("The MIDI device " + peer_ + " is no longer there");
    }
    callRtMidi([&] { out_->sendMessage(bytes, size); });
    // With a callback attached, RtMidi reports an error there instead of throwing it, so
    // callRtMidi alone would let a failed send pass.
    trap_.check();
  }

 private:
  std::unique_ptr<RtMidiOut> out_;
  // The backend's own listing client, so a connection must not outlive the backend.
  RtMidiOut& lister_;
  RtMidiErrorTrap trap_;
  std::string peer_;
};

class AlsaBackend final : public MidiBackend {
 public:
  AlsaBackend() : listOut_(RtMidi::LINUX_ALSA, kOwn + " list"), listIn_(RtMidi::LINUX_ALSA, kOwn + " list") {
    outTrap_.attach(listOut_);
    inTrap_.attach(listIn_);
  }

  std::vector<std::string> outputDevices() override { return foreignPorts(listOut_); }
  std::vector<std::string> inputDevices() override { return foreignPorts(listIn_); }
  std::string defaultOutputName() override { return kOwn + ":" + std::string(kDefaultOutputPort); }

  std::unique_ptr<MidiOutputConnection> openOutput(int index) override {
    try {
      auto out = callRtMidi([&] { return std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kOwn); });
      RtMidiErrorTrap trap;
      trap.attach(*out);
      std::string peer;
      if (index == -1) {
        callRtMidi([&] { out->openVirtualPort(std::string(kDefaultOutputPort)); });
      } else {
        const auto devices = outputDevices();
        // Only -1 means the default port: with two devices, 0 and 1 can open, 2 and -2 give
        // nullptr.
        if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
        peer = devices[static_cast<std::size_t>(index)];
        const int rtIndex = rtMidiIndexOf(*out, peer);
        if (rtIndex < 0) return nullptr;
        callRtMidi([&] { out->openPort(static_cast<unsigned>(rtIndex), "out"); });
      }
      // An error may have gone to the trap without an exception; untested, a refused port would be
      // returned as open.
      if (trap.failed()) return nullptr;
      return std::make_unique<AlsaOutput>(std::move(out), listOut_, peer);
    } catch (const MidiSystemError&) {
      return nullptr;
    }
  }

  std::unique_ptr<MidiInputConnection> openInput(int index, MidiInputSink& sink) override {
    const auto devices = inputDevices();
    // There is no default input: -1 is refused like any number outside the list.
    if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) return nullptr;
    try {
      auto connection = std::make_unique<RtMidiInputConnection>(sink);
      connection->adopt(callRtMidi([&] { return std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kOwn); }));
      const int rtIndex = rtMidiIndexOf(connection->rtMidi(), devices[static_cast<std::size_t>(index)]);
      if (rtIndex < 0) return nullptr;
      callRtMidi([&] { connection->rtMidi().openPort(static_cast<unsigned>(rtIndex), "in"); });
      if (connection->trap().failed()) return nullptr;
      return connection;
    } catch (const MidiSystemError&) {
      return nullptr;
    }
  }

 private:
  RtMidiOut listOut_;
  RtMidiIn listIn_;
  RtMidiErrorTrap outTrap_, inTrap_;
};

}  // namespace

std::unique_ptr<MidiBackend> makeRtMidiAlsaBackend() {
  try {
    return std::make_unique<AlsaBackend>();
  } catch (const RtMidiError&) {
    // The listing clients are constructed before their traps are attached, so RtMidi throws its
    // own error here.
    return nullptr;
  }
}

}  // namespace velmaro
