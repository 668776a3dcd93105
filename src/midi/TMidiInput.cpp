#include "midi/TMidiInput.h"

#include <QSocketNotifier>

#include "core/midi_message.h"
#include "core/monotonic_time.h"
#include "midi/midi_log.h"

TMidiInput::TMidiInput(velmaro::MidiBackend& backend, QObject* parent)
    : QObject(parent),
      backend_(backend),
      devices_(backend, velmaro::MidiDeviceList::Direction::Inputs),
      notifier_(std::make_unique<QSocketNotifier>(wakeup_.fd(), QSocketNotifier::Read)) {
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TMidiInput::onWakeUp);
  setDeviceID(0);
}

TMidiInput::~TMidiInput() {
  CloseDevice();  // logs what the queue dropped since the last notification
}

std::uint16_t TMidiInput::DeviceCount() const {
  return devices_.count();
}

std::vector<std::string> TMidiInput::ListNewDevices() {
  return devices_.listNew();
}

void TMidiInput::setDeviceID(std::uint16_t id) {
  devices_.checkChoice<EMidiInputError>(IsOpen(), id);
  waiting_ = false;
  deviceId_ = id;
  productName_ = devices_.name(id);
}

void TMidiInput::OpenDevice() {
  if (IsOpen()) return;
  queue_.clear();
  clocks_.clear();
  sink_.reset();
  // The performer learns only that the open failed; the system's reason goes to the log.
  connection_ = velmaro::OpenOrLog("input " + std::to_string(deviceId_) + " (" + productName_ + ")", [&] {
    return backend_.openInput(devices_.openIndexOf(productName_), sink_);
  });
}

void TMidiInput::StartInput() {
  if (!IsOpen()) return;
  startNs_.store(velmaro::monotonicNowNs(), std::memory_order_relaxed);
  velmaro::translateSystemErrors<EMidiInputError>([&] { connection_->start(); });
}

void TMidiInput::StopInput() {
  if (!IsOpen()) return;
  velmaro::translateSystemErrors<EMidiInputError>([&] { connection_->stop(); });
}

void TMidiInput::CloseDevice() {
  waiting_ = false;
  if (!IsOpen()) return;
  // Closing the connection waits until the MIDI thread has left the sink for good; only then may
  // the consumer side reset the queue.
  auto closing = std::move(connection_);
  closing.reset();
  queue_.clear();
  clocks_.clear();
  logDropped();
}

velmaro::DeviceFollow TMidiInput::FollowDevice() {
  if (IsOpen()) {
    // A device that went and came back before this was asked is another port under the old name.
    if (!connection_->deviceGone() && devices_.isPresentByName(productName_))
      return velmaro::DeviceFollow::Unchanged;
    CloseDevice();
    waiting_ = true;
    return velmaro::DeviceFollow::Gone;
  }
  if (!waiting_ || !devices_.isPresentByName(productName_)) return velmaro::DeviceFollow::Unchanged;
  OpenDevice();
  if (!IsOpen()) return velmaro::DeviceFollow::Unchanged;
  waiting_ = false;
  return velmaro::DeviceFollow::Back;
}

bool TMidiInput::TakeClockTime(std::int64_t& arrivalNs) {
  bool afterTransport = false;
  return TakeClockTime(arrivalNs, afterTransport);
}

bool TMidiInput::TakeClockTime(std::int64_t& arrivalNs, bool& afterTransport) {
  ClockStamp stamp{};
  if (!IsOpen() || !clocks_.tryPop(stamp)) return false;
  arrivalNs = stamp.arrivalNs;
  afterTransport = stamp.afterTransport;
  return true;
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

std::unique_ptr<MidiEvent> TMidiInput::TakeEvent() {
  if (!IsOpen()) return nullptr;
  auto event = std::make_unique<MidiEvent>();
  if (!queue_.take(*event)) return nullptr;
  return event;
}

void TMidiInput::onWakeUp() {
  // One post per batch that queued anything or stamped a clock, as the MIDI thread rang. The clock
  // stamps go to OnClock first; then the first call of OnMidiInput normally takes every event, and
  // the rest find the queue empty and do nothing. If a handler throws, the posts not yet handled
  // are rung again so that what is left pending gets its call later.
  std::uint64_t posts = wakeup_.drain();
  logDropped();
  if (IsOpen() && clocks_.size() > 0 && OnClock) {
    try {
      OnClock(this);
    } catch (...) {
      if (posts > 0) wakeup_.post(posts);
      throw;
    }
  }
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

void TMidiInput::Sink::onMidiMessage(const std::uint8_t* bytes, std::size_t size,
                                     std::int64_t arrivalNs) noexcept {
  // The clock is timed here, where it arrives, before the queue drops it; the transport messages
  // mark the next clock (they go on to the queue as well).
  if (size == 1 && bytes[0] == velmaro::kTimingClock &&
      owner_.clocks_.tryPush({arrivalNs, transportSinceClock_})) {
    clockInBatch_ = true;
    transportSinceClock_ = false;
  }
  if (size == 1 && (bytes[0] == velmaro::kClockStart || bytes[0] == velmaro::kClockContinue ||
                    bytes[0] == velmaro::kClockStop))
    transportSinceClock_ = true;
  const std::int64_t elapsedNs = velmaro::monotonicNowNs() - owner_.startNs_.load(std::memory_order_relaxed);
  const auto timeMs = static_cast<std::uint32_t>(elapsedNs / 1'000'000);
  const auto [queued, dropped] = owner_.queue_.append(bytes, size, timeMs);
  // Counted here, logged on the UI thread: the MIDI thread must not block on a log.
  if (dropped > 0) dropped_.fetch_add(dropped, std::memory_order_relaxed);
  if (queued > 0) queuedInBatch_ = true;
}

void TMidiInput::Sink::onBatchEnd() noexcept {
  // One write for the whole batch, clocks and events alike: a burst of a thousand messages in one
  // cycle wakes the UI thread once, not a thousand times.
  if (clockInBatch_ || queuedInBatch_) {
    clockInBatch_ = false;
    queuedInBatch_ = false;
    owner_.wakeup_.post(1);
  }
}
