#pragma once
// The MIDI output component: selects one output device by number, opens it and sends short
// messages. Every operation runs on the UI thread.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "midi/midi_backend.h"

class EmidioutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMidiOutput {
 public:
  explicit TMidiOutput(velmaro::MidiBackend& backend);  // reads DeviceCount once, here
  ~TMidiOutput();                                       // closes an open device
  TMidiOutput(const TMidiOutput&) = delete;
  TMidiOutput& operator=(const TMidiOutput&) = delete;

  std::uint16_t DeviceCount() const { return deviceCount_; }

  // Refused while open, and for a number >= the number of devices present now. Every negative
  // number passes; -1 stands for the backend's default output.
  void setDeviceID(std::int32_t id);
  std::int32_t DeviceID() const { return deviceId_; }
  const std::string& ProductName() const { return productName_; }

  bool OpenDevice() noexcept;  // false when the open fails, for any reason
  bool IsOpen() const { return connection_ != nullptr; }
  bool CloseDevice();  // true when it closed something

  // Sends as many of the three bytes as the status byte calls for.
  void SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

 private:
  velmaro::MidiBackend& backend_;
  std::uint16_t deviceCount_;
  std::int32_t deviceId_ = 0;
  std::string productName_;
  std::unique_ptr<velmaro::MidiOutputConnection> connection_;
};
