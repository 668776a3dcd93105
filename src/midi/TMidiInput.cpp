#include "midi/TMidiInput.h"

#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <limits>

#include "core/midi_message.h"
#include "midi/midi_log.h"

namespace {

constexpr const char* kNoSystemText = "Specified error number is out of range";

std::int64_t steadyNowNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <typename F>
void translateErrors(F&& f) {
  try {
    f();
  } catch (const velmaro::MidiSystemError& e) {
    const std::string text = e.what();
    throw EMidiInputError(text.empty() ? kNoSystemText : text);
  }
}

}  // namespace

TMidiInput::TMidiInput(velmaro::MidiBackend& backend, QObject* parent)
    : QObject(parent),
      backend_(backend),
      devices_(backend.inputDevices()),
      notifier_(std::make_unique<QSocketNotifier>(wakeup_.fd(), QSocketNotifier::Read)),
      clockNotifier_(std::make_unique<QSocketNotifier>(clockWakeup_.fd(), QSocketNotifier::Read)) {
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TMidiInput::onWakeUp);
  connect(clockNotifier_.get(), &QSocketNotifier::activated, this, &TMidiInput::onClockWakeUp);
  setDeviceID(0);
}

TMidiInput::~TMidiInput() {
  CloseDevice();  // logs what the queue dropped since the last notification
}

std::uint16_t TMidiInput::DeviceCount() const {
  return static_cast<std::uint16_t>(
      std::min<std::size_t>(devices_.size(), std::numeric_limits<std::uint16_t>::max()));
}

std::vector<std::string> TMidiInput::ListNewDevices() {
  std::vector<std::string> added = velmaro::devicesNotIn(devices_, backend_.inputDevices());
  devices_.insert(devices_.end(), added.begin(), added.end());
  return added;
}

void TMidiInput::setDeviceID(std::uint16_t id) {
  if (IsOpen()) throw EMidiInputError("Change to DeviceID while device was open");
  if (id >= devices_.size() || velmaro::indexOfDevice(backend_.inputDevices(), devices_[id]) < 0) {
    throw EMidiInputError("Invalid device ID");
  }
  deviceId_ = id;
  productName_ = devices_[id];
}

void TMidiInput::OpenDevice() {
  if (IsOpen()) return;
  queue_.clear();
  clocks_.clear();
  sink_.reset();
  // The performer learns only that the open failed; the system's reason goes to the log.
  connection_ = velmaro::OpenOrLog("input " + std::to_string(deviceId_) + " (" + productName_ + ")", [&] {
    // The backend numbers the devices present now; find ours there by name.
    const int index = velmaro::indexOfDevice(backend_.inputDevices(), productName_);
    if (index < 0) throw velmaro::MidiSystemError("the port is gone");
    return backend_.openInput(index, sink_);
  });
}

void TMidiInput::StartInput() {
  if (!IsOpen()) return;
  startNs_.store(steadyNowNs(), std::memory_order_relaxed);
  translateErrors([&] { connection_->start(); });
}

void TMidiInput::StopInput() {
  if (!IsOpen()) return;
  translateErrors([&] { connection_->stop(); });
}

void TMidiInput::CloseDevice() {
  if (!IsOpen()) return;
  // Closing the connection waits until the MIDI thread has left the sink for good; only then may
  // the consumer side reset the queue.
  auto closing = std::move(connection_);
  closing.reset();
  queue_.clear();
  clocks_.clear();
  logDropped();
}

bool TMidiInput::TakeClockTime(std::int64_t& arrivalNs) {
  return IsOpen() && clocks_.tryPop(arrivalNs);
}

void TMidiInput::logDropped() {
  if (const std::uint64_t dropped = sink_.takeDropped(); dropped > 0) {
    qCInfo(velmaro::lcMidi, "input %d (%s): %llu events dropped, the input queue was full",
           static_cast<int>(deviceId_), productName_.c_str(), static_cast<unsigned long long>(dropped));
  }
}

std::uint16_t TMidiInput::PendingCount() const {
  return IsOpen() ? static_cast<std::uint16_t>(queue_.pending()) : 0;
}

std::unique_ptr<TMyMidiEvent> TMidiInput::TakeEvent() {
  if (!IsOpen()) return nullptr;
  auto event = std::make_unique<TMyMidiEvent>();
  if (!queue_.take(*event)) return nullptr;
  return event;
}

void TMidiInput::onWakeUp() {
  // One post per batch that queued anything, as the MIDI thread rang. The first call normally takes
  // everything; the rest then find the queue empty and do nothing. If a handler throws, the posts not yet
  // handled are rung again so that events left pending get their call later.
  std::uint64_t posts = wakeup_.drain();
  logDropped();
  while (posts > 0) {
    --posts;
    if (!IsOpen() || queue_.pending() == 0 || !OnMidiInput) return;
    try {
      OnMidiInput(this);
    } catch (...) {
      if (posts > 0) wakeup_.post(posts);
      throw;
    }
  }
}

void TMidiInput::onClockWakeUp() {
  clockWakeup_.drain();
  if (IsOpen() && clocks_.size() > 0 && OnClock) OnClock(this);
}

void TMidiInput::Sink::onMidiMessage(const std::uint8_t* bytes, std::size_t size,
                                     std::int64_t arrivalNs) noexcept {
  // The clock is timed here, where it arrives, before the queue drops it.
  if (size == 1 && bytes[0] == velmaro::kTimingClock && owner_.clocks_.tryPush(arrivalNs)) {
    clockInBatch_ = true;
  }
  const std::int64_t elapsedNs = steadyNowNs() - owner_.startNs_.load(std::memory_order_relaxed);
  const auto timeMs = static_cast<std::uint32_t>(elapsedNs / 1'000'000);
  const auto [queued, dropped] = owner_.queue_.append(bytes, size, timeMs);
  // Counted here, logged on the UI thread: the MIDI thread must not block on a log.
  if (dropped > 0) dropped_.fetch_add(dropped, std::memory_order_relaxed);
  if (queued > 0) queuedInBatch_ = true;
}

void TMidiInput::Sink::onBatchEnd() noexcept {
  // One write for the whole batch: a burst of a thousand messages in one cycle wakes the UI
  // thread once, not a thousand times.
  if (clockInBatch_) {
    clockInBatch_ = false;
    owner_.clockWakeup_.post();
  }
  if (queuedInBatch_) {
    queuedInBatch_ = false;
    owner_.wakeup_.post(1);
  }
}
