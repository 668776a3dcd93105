#include "midi_backends/rtmidi_alsa_backend.h"

#include <pthread.h>
#include <rtmidi/RtMidi.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "midi_backends/alsa_announce.h"
#include "midi_backends/backend_log.h"
#include "midi_backends/own_ports.h"
#include "midi_backends/rtmidi_errors.h"
#include "midi_backends/rtmidi_input.h"

namespace velmaro {

namespace {

const std::string kOwn(kOwnClientPrefix);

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

// RtMidi's number for a port that was listed a moment ago; throws when it has gone meanwhile.
unsigned rtMidiPortOf(RtMidi& midi, const std::string& name) {
  const int index = rtMidiIndexOf(midi, name);
  if (index < 0) throw MidiSystemError("The MIDI device " + name + " is no longer there");
  return static_cast<unsigned>(index);
}

// The name of device `index` of `devices`; throws for an index that names no device.
std::string deviceAt(const std::vector<std::string>& devices, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
    throw MidiSystemError("There is no MIDI device " + std::to_string(index));
  }
  return devices[static_cast<std::size_t>(index)];
}

class AlsaOutput final : public MidiOutputConnection {
 public:
  AlsaOutput(std::unique_ptr<RtMidiOut> out, AlsaAnnounceWatch* announcements, std::string peer)
      : out_(std::move(out)),
        announcements_(announcements),
        peer_(std::move(peer)),
        address_(alsaAddressOfPortName(peer_)),
        openedAt_(announcements_ ? announcements_->mark() : 0) {
    trap_.attach(*out_);
  }

  ~AlsaOutput() override { makeTicks(nullptr); }  // the ticker stops before the client goes

  void send(const std::uint8_t* bytes, std::size_t size) override {
    // A removed port takes its subscription with it silently, and the send still succeeds; the
    // sequencer's announcements say whether the peer is gone, without listing every port.
    if (std::string why = failure(); !why.empty()) throw MidiSystemError(why);
    callRtMidi([&] { out_->sendMessage(bytes, size); });
    trap_.check();
  }

  // The ticks come from a thread of this connection's own, on the monotonic clock's absolute
  // deadlines, so that a UI thread held up by anything costs none.
  bool makeTicks(Transmitter* transmitter) override {
    if (ticker_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(tickerMutex_);
        stopTicker_ = true;
      }
      tickerWake_.notify_all();
      ticker_.join();
      stopTicker_ = false;
    }
    if (transmitter != nullptr) ticker_ = std::thread([this, transmitter] { runTicks(*transmitter); });
    return true;
  }

  void checkTicks() override {
    if (std::string why = failure(); !why.empty()) throw MidiSystemError(why);
    std::string why;
    {
      const std::lock_guard<std::mutex> lock(tickerMutex_);
      why = std::exchange(tickFailure_, {});
    }
    if (!why.empty()) throw MidiSystemError(why);
  }

  std::string failure() const override {
    if (announcements_ && address_ && announcements_->goneSince(*address_, openedAt_))
      return deviceGoneText(peer_);
    return {};
  }

 private:
  void runTicks(Transmitter& transmitter) {
    raiseTickerPriority();
    using Clock = std::chrono::steady_clock;
    // While the transmitter is off the thread looks every few milliseconds whether it came on; its
    // first tick then comes a whole tick later, as the window's timer did.
    constexpr auto kLookWhileOff = std::chrono::milliseconds(5);
    std::unique_lock<std::mutex> lock(tickerMutex_);
    bool ticking = false;
    Clock::time_point due{};
    while (!stopTicker_) {
      if (!transmitter.running()) {
        ticking = false;
        tickerWake_.wait_for(lock, kLookWhileOff, [&] { return stopTicker_; });
        continue;
      }
      if (!ticking) {
        ticking = true;
        due = Clock::now() + kTickPeriod;
      }
      if (tickerWake_.wait_until(lock, due, [&] { return stopTicker_; })) break;
      // A wake-up later than a whole tick sends once and skips what it missed, keeping the phase.
      const auto now = Clock::now();
      while (due + kTickPeriod <= now) due += kTickPeriod;
      due += kTickPeriod;
      const std::optional<ShortMessage> tick = transmitter.tick();
      if (!tick) continue;
      const std::uint8_t bytes[3] = {tick->status, tick->data1, tick->data2};
      lock.unlock();
      std::string why;
      try {
        callRtMidi([&] { out_->sendMessage(bytes, sizeof bytes); });
        trap_.check();
      } catch (const MidiSystemError& e) {
        why = e.what();
        if (why.empty()) why = "The ALSA sequencer refused a tick";
      }
      lock.lock();
      if (!why.empty()) tickFailure_ = why;  // told by the next checkTicks
    }
  }

  // Real-time scheduling where the system allows it (an audio group's rtprio limit, or root);
  // elsewhere the thread stays as it is, still woken ahead of busy threads because it mostly sleeps.
  static void raiseTickerPriority() {
    sched_param param{};
    param.sched_priority = std::max(1, sched_get_priority_min(SCHED_FIFO) + 9);
    if (const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); error != 0) {
      logBackend("the ALSA tick thread runs without real-time priority: %s", std::strerror(error));
    }
  }

  static constexpr auto kTickPeriod = std::chrono::milliseconds(50);

  RtMidiErrorTrap trap_;  // declared first, so it outlives the client that reports to it
  std::unique_ptr<RtMidiOut> out_;
  AlsaAnnounceWatch* announcements_;  // the backend's; null when the sequencer refused them
  std::string peer_;
  std::optional<AlsaAddress> address_;
  std::uint64_t openedAt_;
  // The ticker: its stop flag and the failure of its last send, under the mutex.
  std::mutex tickerMutex_;
  std::condition_variable tickerWake_;
  bool stopTicker_ = false;
  std::string tickFailure_;
  std::thread ticker_;  // last: it goes first, before anything it uses
};

class AlsaBackend final : public MidiBackend {
 public:
  AlsaBackend()
      : listOut_(RtMidi::LINUX_ALSA, kOwn + " list"),
        listIn_(RtMidi::LINUX_ALSA, kOwn + " list"),
        announce_(AlsaAnnounceWatch::open()) {
    outTrap_.attach(listOut_);
    inTrap_.attach(listIn_);
  }

  // Without the announcements (the sequencer refused the subscription) the lists stay as at start.
  void setPortListener(MidiPortListener* listener) override {
    if (announce_) announce_->setPortListener(listener);
  }

  std::vector<std::string> outputDevices() override { return listed(listOut_, outTrap_); }
  std::vector<std::string> inputDevices() override { return listed(listIn_, inTrap_); }
  // The sequencer gives a program that starts again the lowest client number free then, which is
  // often not its old one: a port that comes back is known by its client's and its own name.
  std::string deviceIdentity(const std::string& name) const override { return alsaNameWithoutAddress(name); }

  // A refused open throws MidiSystemError with RtMidi's own words, or ours where RtMidi has none.
  std::unique_ptr<MidiOutputConnection> openOutput(int index) override {
    RtMidiErrorTrap trap;  // outlives `out`, which reports to it
    auto out = callRtMidi([&] { return std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kOwn); });
    trap.attach(*out);
    std::string peer;
    if (index == -1) {
      callRtMidi([&] { out->openVirtualPort(std::string(kDefaultOutputPort)); });
    } else {
      peer = deviceAt(outputDevices(), index);
      callRtMidi([&] { out->openPort(rtMidiPortOf(*out, peer), "out"); });
    }
    trap.check();
    return std::make_unique<AlsaOutput>(std::move(out), announce_.get(), std::move(peer));
  }

  std::unique_ptr<MidiInputConnection> openInput(int index, MidiInputSink& sink) override {
    const std::string peer = deviceAt(inputDevices(), index);
    auto connection = std::make_unique<RtMidiInputConnection>(sink);
    connection->adopt(callRtMidi([&] { return std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kOwn); }));
    connection->watch(announce_.get(), peer);
    callRtMidi([&] { connection->rtMidi().openPort(rtMidiPortOf(connection->rtMidi(), peer), "in"); });
    connection->trap().check();
    return connection;
  }

 private:
  // A port that cannot be described is left out of the list; why goes to the log.
  static std::vector<std::string> listed(RtMidi& lister, RtMidiErrorTrap& trap) {
    std::vector<std::string> names = foreignPorts(lister);
    if (const std::string failure = trap.take(); !failure.empty()) {
      logBackend("listing the ALSA ports: %s", failure.c_str());
    }
    return names;
  }

  // The traps are declared first, so they outlive the clients that report to them.
  RtMidiErrorTrap outTrap_, inTrap_;
  // Every client this backend opens for a device is called kOwn (the listers have no ports).
  OwnClientName own_{kOwn};
  RtMidiOut listOut_;
  RtMidiIn listIn_;
  std::unique_ptr<AlsaAnnounceWatch> announce_;
};

}  // namespace

std::unique_ptr<MidiBackend> makeRtMidiAlsaBackend() {
  try {
    return std::make_unique<AlsaBackend>();
  } catch (const RtMidiError& e) {
    logBackend("no ALSA sequencer client: %s", e.getMessage().c_str());
    return nullptr;
  }
}

}  // namespace velmaro
