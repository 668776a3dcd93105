#pragma once
// The MIDI output component: selects one output device by number, opens it and sends short
// messages. Every operation runs on the UI thread.
//
// Device numbers index the list read at creation, to which ListNewDevices appends the ports that
// appeared since; an entry keeps its number for the component's life, and opens its device by
// name, so a number never comes to mean another device.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/midi_device_list.h"
#include "midi_backends/midi_backend.h"

class EMidiOutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TMidiOutput {
 public:
  explicit TMidiOutput(velmaro::MidiBackend& backend);  // lists the devices once, here
  ~TMidiOutput();                                       // closes an open device
  TMidiOutput(const TMidiOutput&) = delete;
  TMidiOutput& operator=(const TMidiOutput&) = delete;

  std::uint16_t DeviceCount() const;
  // Appends the devices present now that the list lacks and returns their names, in device order.
  std::vector<std::string> ListNewDevices();

  // Refused while open, for a number past the list and for an entry whose device is gone. Every
  // negative number passes; -1 stands for the backend's default output.
  void setDeviceID(std::int32_t id);
  std::int32_t DeviceID() const { return deviceId_; }
  const std::string& ProductName() const { return productName_; }

  bool OpenDevice() noexcept;  // false when the open fails, for any reason
  bool IsOpen() const { return connection_ != nullptr; }
  bool CloseDevice();  // true when it closed something; the device is no longer waited for

  // Follows the chosen device after the system announced a change: an open device that has gone
  // is closed (Gone, with the text for the performer in `why`), and one that went, here or after
  // LoseDevice, is opened again once a device of its name is present (Back). The number and the
  // name stay as chosen throughout.
  velmaro::DeviceFollow FollowDevice(std::string& why);
  // The chosen device went and has not come back yet.
  bool WaitingForDevice() const { return waiting_; }

  // The transmitter ticked: opens, reconnections included, keep the window thread only briefly.
  void NoteTick() { backend_.noteTransmitterTick(); }

  // Closes a device that failed a send, without a close of the system's (it is gone), and waits
  // for it to come back as for one that went.
  void LoseDevice();

  // The transmitter whose ticks a chosen device makes itself where its connection can (a JACK
  // port: at the server's frames, off the UI thread). Handed to every connection opened from now
  // on for a device of the list; the default output (-1) is a port nobody listens to and gets no
  // ticks. nullptr: none. The transmitter must outlive the component.
  void SetTransmitter(velmaro::Transmitter* transmitter);
  // The open device makes the ticks itself; the caller's timer then only calls CheckTicks.
  bool MakesTicks() const { return makesTicks_ && IsOpen(); }
  // Throws EMidiOutputError as a send would when the device that makes the ticks has gone.
  void CheckTicks();

  // Sends as many of the three bytes as the status byte calls for.
  void SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  // Waits, at most `timeout`, until what was sent has left for the device (a JACK output places
  // each message at its frame, up to a tick later), so that closing the device loses none of it.
  // True when nothing is left, also when no device is open.
  bool WaitUntilSent(std::chrono::milliseconds timeout);

 private:
  velmaro::MidiBackend& backend_;
  velmaro::MidiDeviceList devices_;
  std::int32_t deviceId_ = 0;
  std::string productName_;
  bool waiting_ = false;
  velmaro::Transmitter* transmitter_ = nullptr;
  bool makesTicks_ = false;
  std::unique_ptr<velmaro::MidiOutputConnection> connection_;
};
