#pragma once
// The device list of one direction, as the output and the input component keep it. It holds the
// devices by their full names: read once at creation, with the devices that appeared since appended
// at its end, so an entry keeps its number for the component's life and never comes to mean
// another device. Opening an entry finds its device by name among the devices present now, however
// the system numbers them by then; an entry whose device's program started again under new
// numbers (the ALSA sequencer writes them into its names) keeps the name it was listed under and
// finds the device by the rest of it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "midi/component_errors.h"
#include "midi_backends/midi_backend.h"

namespace velmaro {

// What became of a component's chosen device since it was last asked (see FollowDevice).
enum class DeviceFollow {
  Unchanged,
  Gone,  // it was open and has gone: the component closed it and waits for it to come back
  Back,  // a device of its name has come back: the component has opened it again
};

class MidiDeviceList {
 public:
  enum class Direction { Outputs, Inputs };

  // Reads the devices present now; the backend must outlive the list.
  MidiDeviceList(MidiBackend& backend, Direction direction);

  // The number of entries, as far as a 16-bit count can tell.
  std::uint16_t count() const;
  // Appends the devices present now that the list lacks and returns their names, in device order.
  std::vector<std::string> listNew();

  // True for an entry whose device is present now: false past the end of the list, and for a
  // device that has gone since it was listed.
  bool isPresent(std::size_t index) const;
  // True when a device called `name` is present now.
  bool isPresentByName(const std::string& name) const;
  // The full name of an entry (index below the number of entries).
  const std::string& name(std::size_t index) const { return names_[index]; }

  // Refuses a new choice with the component's `Error`: any choice while the component is open, and
  // an entry that is not present now. No entry (nullopt) stands for a choice outside the list,
  // which only the open state can refuse.
  template <typename Error>
  void checkChoice(bool componentOpen, std::optional<std::size_t> index) const {
    if (componentOpen) throw Error(kChangeWhileOpenText);
    if (index && !isPresent(*index)) throw Error(kInvalidDeviceIdText);
  }

  // The backend's number, now, for the device called `name`; MidiSystemError when it has gone.
  int openIndexOf(const std::string& name) const;

 private:
  std::vector<std::string> present() const;
  // Where each entry's device is among `present` (-1: gone), and which of `present` the entries
  // stand for. An entry whose own name is absent stands for a device of the same identity (see
  // MidiBackend::deviceIdentity) that no entry names: its program came back under new numbers.
  // Such devices are paired with such entries in list order.
  struct Located {
    std::vector<int> entryAt;
    std::vector<bool> represented;
  };
  Located locate(const std::vector<std::string>& present) const;
  // The backend's number now for the device of the entry called `name`, or for a device of exactly
  // that name when no entry has it; -1 when there is none.
  int presentIndexOf(const std::string& name) const;

  MidiBackend& backend_;
  Direction direction_;
  std::vector<std::string> names_;
};

}  // namespace velmaro
