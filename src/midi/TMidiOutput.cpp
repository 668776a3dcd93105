#include "midi/TMidiOutput.h"

#include <algorithm>
#include <limits>

#include "core/midi_message.h"
#include "midi/midi_log.h"

namespace {

// The text an error carries when the system gave none.
constexpr const char* kNoSystemText = "Specified error number is out of range";

std::uint16_t countOf(std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint16_t>::max()));
}

[[noreturn]] void raiseSystemError(const velmaro::MidiSystemError& e) {
  const std::string text = e.what();
  throw EmidioutputError(text.empty() ? kNoSystemText : text);
}

}  // namespace

TMidiOutput::TMidiOutput(velmaro::MidiBackend& backend)
    : backend_(backend), devices_(backend.outputDevices()) {}

TMidiOutput::~TMidiOutput() = default;

void TMidiOutput::setDeviceID(std::int32_t id) {
  if (IsOpen()) throw EmidioutputError("Change to DeviceID while device was open");
  if (id == -1) {
    deviceId_ = id;
    productName_ = backend_.defaultOutputName();
    return;
  }
  if (id >= 0) {
    // A device that has gone since it was listed is refused like a number past the list.
    if (static_cast<std::size_t>(id) >= devices_.size() ||
        velmaro::indexOfDevice(backend_.outputDevices(), devices_[static_cast<std::size_t>(id)]) < 0) {
      throw EmidioutputError("Invalid device ID");
    }
  }
  deviceId_ = id;
  // Other negative numbers pass the range test but name no device the system can describe; the
  // number stays taken, the name does not change.
  if (id < 0) raiseSystemError(velmaro::MidiSystemError(""));
  productName_ = devices_[static_cast<std::size_t>(id)];
}

std::uint16_t TMidiOutput::DeviceCount() const {
  return countOf(devices_.size());
}

std::vector<std::string> TMidiOutput::ListNewDevices() {
  std::vector<std::string> added = velmaro::devicesNotIn(devices_, backend_.outputDevices());
  devices_.insert(devices_.end(), added.begin(), added.end());
  return added;
}

bool TMidiOutput::OpenDevice() noexcept {
  if (IsOpen()) return true;
  // The performer learns only that the open failed; the system's reason goes to the log.
  connection_ = velmaro::OpenOrLog("output " + std::to_string(deviceId_) + " (" + productName_ + ")", [&] {
    int index = deviceId_;
    if (deviceId_ >= 0) {
      // The backend numbers the devices present now; find ours there by name.
      index = velmaro::indexOfDevice(backend_.outputDevices(), productName_);
      if (index < 0) throw velmaro::MidiSystemError("the port is gone");
    }
    return backend_.openOutput(index);
  });
  return IsOpen();
}

bool TMidiOutput::CloseDevice() {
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
  if (!connection_) throw EmidioutputError("The MIDI output device is not open");
  const std::uint8_t bytes[3] = {status, data1, data2};
  const std::size_t length = velmaro::ShortMessageLength(status);
  if (length == 0) return;
  try {
    connection_->send(bytes, length);
  } catch (const velmaro::MidiSystemError& e) {
    raiseSystemError(e);
  }
}
