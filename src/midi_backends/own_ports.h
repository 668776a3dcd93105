#pragma once
// Our own MIDI clients, known by the exact names this process opened them under, so that the
// device lists leave out our ports, and those of another running copy, and only those: another
// program's "VelmaroPad" is a device like any other. Every backend registers a client's name before the
// client can have a port, and withdraws it once the client is closed.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmaro {

// The name our clients are built from ("Velmaro", "Velmaro in", "Velmaro out 2", ...).
inline constexpr std::string_view kOwnClientPrefix = "Velmaro";
// The port that output device -1 opens: ours, unconnected, for other programs to connect to.
inline constexpr std::string_view kDefaultOutputPort = "default out";

// The names of the clients this process holds open. Each name counts as often as it was added.
class OwnClientNames {
 public:
  void add(const std::string& clientName);
  void remove(const std::string& clientName);
  // True for "client:port" (JACK) and "client:port 128:0" (ALSA) when client is one of ours.
  bool ownsPort(std::string_view fullName) const;

 private:
  mutable std::mutex mutex_;
  std::multiset<std::string, std::less<>> names_;
};

// The process's one register: a client is the process's, whichever backend opened it.
OwnClientNames& ownClientNames();

// Holds one client name in the register for as long as it lives.
class OwnClientName {
 public:
  OwnClientName() = default;
  explicit OwnClientName(std::string clientName) { claim(std::move(clientName)); }
  ~OwnClientName() { release(); }
  OwnClientName(const OwnClientName&) = delete;
  OwnClientName& operator=(const OwnClientName&) = delete;

  void claim(std::string clientName) {
    release();
    name_ = std::move(clientName);
    ownClientNames().add(name_);
  }
  void release() {
    if (!name_.empty()) ownClientNames().remove(name_);
    name_.clear();
  }

 private:
  std::string name_;
};

// True for a port of a client that another running copy of the program opened: one called
// "Velmaro", or "Velmaro-" and a number, the name a server gives a second client of the same
// name. "VelmaroPad" or "Velmaro-X" is another program's.
bool isCopysPort(std::string_view fullName);

// Shorthand for the lists: a port of one of our clients, or of another copy's.
inline bool isOwnPort(std::string_view fullName) {
  return ownClientNames().ownsPort(fullName) || isCopysPort(fullName);
}

}  // namespace velmaro
