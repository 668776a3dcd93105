#include "midi/midi_device_list.h"

#include <algorithm>
#include <limits>

namespace velmaro {

namespace {

// Where `name` stands in `names`, or -1.
int indexOf(const std::vector<std::string>& names, const std::string& name) {
  const auto at = std::find(names.begin(), names.end(), name);
  return at == names.end() ? -1 : static_cast<int>(at - names.begin());
}

}  // namespace

MidiDeviceList::MidiDeviceList(MidiBackend& backend, Direction direction)
    : backend_(backend), direction_(direction), names_(present()) {}

std::vector<std::string> MidiDeviceList::present() const {
  return direction_ == Direction::Outputs ? backend_.outputDevices() : backend_.inputDevices();
}

std::uint16_t MidiDeviceList::count() const {
  return static_cast<std::uint16_t>(
      std::min<std::size_t>(names_.size(), std::numeric_limits<std::uint16_t>::max()));
}

std::vector<std::string> MidiDeviceList::listNew() {
  // The entries keep their order (the performer's choice and stored numbers refer to them); what
  // appeared since goes at the end, each name once.
  std::vector<std::string> added;
  for (std::string& name : present()) {
    if (indexOf(names_, name) < 0 && indexOf(added, name) < 0) added.push_back(std::move(name));
  }
  names_.insert(names_.end(), added.begin(), added.end());
  return added;
}

bool MidiDeviceList::isPresent(std::size_t index) const {
  return index < names_.size() && indexOf(present(), names_[index]) >= 0;
}

bool MidiDeviceList::isPresentByName(const std::string& name) const {
  return indexOf(present(), name) >= 0;
}

int MidiDeviceList::openIndexOf(const std::string& name) const {
  const int index = indexOf(present(), name);
  if (index < 0) throw MidiSystemError("the port is gone");
  return index;
}

}  // namespace velmaro
