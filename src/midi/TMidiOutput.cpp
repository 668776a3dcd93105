#include "midi/TMidiOutput.h"

#include <optional>

#include "core/midi_message.h"
#include "midi/midi_log.h"

TMidiOutput::TMidiOutput(velmaro::MidiBackend& backend)
    : backend_(backend), devices_(backend, velmaro::MidiDeviceList::Direction::Outputs) {}

TMidiOutput::~TMidiOutput() = default;

void TMidiOutput::setDeviceID(std::int32_t id) {
  waiting_ = false;
  // Every negative number passes the list's test; a device that has gone since it was listed is
  // refused like a number past the list.
  devices_.checkChoice<EMidiOutputError>(IsOpen(), id >= 0 ? std::optional<std::size_t>(id) : std::nullopt);
  deviceId_ = id;
  if (id == -1) {
    productName_ = backend_.defaultOutputName();
    return;
  }
  // Other negative numbers name no device the system can describe: the number stays taken, the
  // name does not change, and the system has no text for the failure.
  if (id < 0) throw EMidiOutputError(velmaro::kNoSystemText);
  productName_ = devices_.name(static_cast<std::size_t>(id));
}

std::uint16_t TMidiOutput::DeviceCount() const {
  return devices_.count();
}

std::vector<std::string> TMidiOutput::ListNewDevices() {
  return devices_.listNew();
}

bool TMidiOutput::OpenDevice() noexcept {
  if (IsOpen()) return true;
  // The performer learns only that the open failed; the system's reason goes to the log.
  connection_ = velmaro::OpenOrLog("output " + std::to_string(deviceId_) + " (" + productName_ + ")", [&] {
    // A listed device is found by name among those present now; -1 and the like go as they are.
    return backend_.openOutput(deviceId_ >= 0 ? devices_.openIndexOf(productName_) : deviceId_);
  });
  makesTicks_ = IsOpen() && deviceId_ >= 0 && transmitter_ != nullptr && connection_->makeTicks(transmitter_);
  return IsOpen();
}

void TMidiOutput::SetTransmitter(velmaro::Transmitter* transmitter) {
  transmitter_ = transmitter;
  if (IsOpen())
    makesTicks_ = deviceId_ >= 0 && connection_->makeTicks(transmitter_) && transmitter_ != nullptr;
}

void TMidiOutput::CheckTicks() {
  if (!MakesTicks()) return;
  velmaro::translateSystemErrors<EMidiOutputError>([&] { connection_->checkTicks(); });
}

bool TMidiOutput::CloseDevice() {
  waiting_ = false;
  if (!IsOpen()) return false;
  connection_.reset();
  return true;
}

bool TMidiOutput::WaitUntilSent(std::chrono::milliseconds timeout) {
  if (connection_ == nullptr || connection_->waitUntilSent(timeout)) return true;
  qCInfo(velmaro::lcMidi, "output %d (%s): messages still queued after %lld ms", static_cast<int>(deviceId_),
         productName_.c_str(), static_cast<long long>(timeout.count()));
  return false;
}

void TMidiOutput::SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  // Like the system's own call, a send on a closed component fails rather than being ignored.
  if (!connection_) throw EMidiOutputError("The MIDI output device is not open");
  const std::uint8_t bytes[3] = {status, data1, data2};
  const std::size_t length = velmaro::ShortMessageLength(status);
  if (length == 0) return;
  velmaro::translateSystemErrors<EMidiOutputError>([&] { connection_->send(bytes, length); });
}

void TMidiOutput::LoseDevice() {
  connection_.reset();
  waiting_ = deviceId_ >= 0;
}

velmaro::DeviceFollow TMidiOutput::FollowDevice(std::string& why) {
  if (deviceId_ < 0) return velmaro::DeviceFollow::Unchanged;
  if (IsOpen()) {
    // A device that went and came back before this was asked is another port under the old name.
    if (connection_->failure().empty() && devices_.isPresentByName(productName_))
      return velmaro::DeviceFollow::Unchanged;
    // The connection may know better why (the whole MIDI system went); else the port went.
    why = connection_->failure();
    if (why.empty()) why = velmaro::deviceGoneText(productName_);
    connection_.reset();
    waiting_ = true;
    return velmaro::DeviceFollow::Gone;
  }
  if (!waiting_ || !devices_.isPresentByName(productName_) || !OpenDevice())
    return velmaro::DeviceFollow::Unchanged;
  waiting_ = false;
  return velmaro::DeviceFollow::Back;
}
