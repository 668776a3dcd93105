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

MidiDeviceList::Located MidiDeviceList::locate(const std::vector<std::string>& present) const {
  Located at{std::vector<int>(names_.size(), -1), std::vector<bool>(present.size(), false)};
  for (std::size_t i = 0; i < names_.size(); ++i) {
    at.entryAt[i] = indexOf(present, names_[i]);
    if (at.entryAt[i] >= 0) at.represented[static_cast<std::size_t>(at.entryAt[i])] = true;
  }
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (at.entryAt[i] >= 0) continue;
    const std::string identity = backend_.deviceIdentity(names_[i]);
    for (std::size_t j = 0; j < present.size(); ++j) {
      if (at.represented[j] || backend_.deviceIdentity(present[j]) != identity) continue;
      at.entryAt[i] = static_cast<int>(j);
      at.represented[j] = true;
      break;
    }
  }
  return at;
}

std::vector<std::string> MidiDeviceList::listNew() {
  // The entries keep their order (the performer's choice and stored numbers refer to them); what
  // appeared since goes at the end, each name once. A device that an entry stands for (its program
  // came back under new numbers) is that entry, not a new one.
  const std::vector<std::string> now = present();
  const std::vector<bool> represented = locate(now).represented;
  std::vector<std::string> added;
  for (std::size_t j = 0; j < now.size(); ++j) {
    if (!represented[j] && indexOf(added, now[j]) < 0) added.push_back(now[j]);
  }
  names_.insert(names_.end(), added.begin(), added.end());
  return added;
}

bool MidiDeviceList::isPresent(std::size_t index) const {
  return index < names_.size() && locate(present()).entryAt[index] >= 0;
}

int MidiDeviceList::presentIndexOf(const std::string& name) const {
  const std::vector<std::string> now = present();
  const int entry = indexOf(names_, name);
  if (entry < 0) return indexOf(now, name);
  return locate(now).entryAt[static_cast<std::size_t>(entry)];
}

bool MidiDeviceList::isPresentByName(const std::string& name) const {
  return presentIndexOf(name) >= 0;
}

int MidiDeviceList::openIndexOf(const std::string& name) const {
  const int index = presentIndexOf(name);
  if (index < 0) throw MidiSystemError("the port is gone");
  return index;
}

}  // namespace velmaro
