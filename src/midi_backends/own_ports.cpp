/*
 * Recognises the program's own MIDI ports by their full names. The register compares exact client
 * names, with one mutex guarding its methods. The copy check goes by spelling alone and needs no
 * lock.
 */
#include "midi_backends/own_ports.h"

namespace velmaro {

void OwnClientNames::add(const std::string& clientName) {
  const std::lock_guard lock(mutex_);
  names_.insert(clientName);
}

void OwnClientNames::remove(const std::string& clientName) {
  const std::lock_guard lock(mutex_);
  const auto it = names_.find(clientName);
  // Erasing by iterator drops one entry; erasing by name would drop every equal one, though
  // another client may still hold it.
  if (it != names_.end()) names_.erase(it);
}

bool OwnClientNames::ownsPort(std::string_view fullName) const {
  const std::lock_guard lock(mutex_);
  // The client is what comes before a ':'; a client name may hold a ':' itself, so try each one.
  for (std::size_t colon = fullName.find(':'); colon != std::string_view::npos;
       colon = fullName.find(':', colon + 1)) {
    // For "a:b:c" this looks up "a", then "a:b".
    if (names_.find(fullName.substr(0, colon)) != names_.end()) return true;
  }
  return false;
}

bool isCopysPort(std::string_view fullName) {
  const std::size_t colon = fullName.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view client = fullName.substr(0, colon);
  if (client.substr(0, kOwnClientPrefix.size()) != kOwnClientPrefix) return false;
  const std::string_view rest = client.substr(kOwnClientPrefix.size());
  if (rest.empty()) return true;
  // "Velmaro-" leaves just "-", which must fail here: the digit search below would accept an empty
  // remainder.
  if (rest.size() < 2 || rest[0] != '-') return false;
  return rest.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

OwnClientNames& ownClientNames() {
  static OwnClientNames names;
  return names;
}

}  // namespace velmaro
