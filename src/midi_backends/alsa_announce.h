// Watches the ALSA sequencer's announce port for ports of other programs that appear or go. RtMidi
// keeps its sequencer handle to itself, so this is a small sequencer client of our own, with one
// hidden port subscribed to the system's announcements and a thread that reads them. An output
// asks it whether its peer has gone instead of listing every port of the system on every send.
#pragma once

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "midi_backends/midi_backend.h"
#include "midi_backends/wakeup_fd.h"

namespace velmaro {

struct AlsaAddress {
  int client;
  int port;
  auto operator<=>(const AlsaAddress&) const = default;
};

// The address in a port name as RtMidi writes it ("client:port name 20:0"), if there is one.
std::optional<AlsaAddress> alsaAddressOfPortName(const std::string& name);
// The name without that address ("client:port name"); a name without one as it is.
std::string alsaNameWithoutAddress(const std::string& name);

class AlsaAnnounceWatch {
 public:
  // nullptr when the sequencer cannot be opened or the announcements cannot be subscribed.
  static std::unique_ptr<AlsaAnnounceWatch> open();
  ~AlsaAnnounceWatch();  // ends the reader thread, then closes the client
  AlsaAnnounceWatch(const AlsaAnnounceWatch&) = delete;
  AlsaAnnounceWatch& operator=(const AlsaAnnounceWatch&) = delete;

  // Told on the reader thread when a port starts, changes (its name or abilities may now make it
  // a device) or exits, or a client exits; nullptr removes it, and once that returns the old one is never
  // called again.
  void setPortListener(MidiPortListener* listener);

  // A mark for "now", to ask about later. Client and port numbers are used again once freed, so an
  // exit only counts for the connections opened before it.
  std::uint64_t mark();
  // True when the sequencer has announced since `since` that the port, or its whole client, is
  // gone. The news travels through the reader thread, a moment late. A burst of announcements
  // larger than the sequencer's input buffer loses some; that is logged, and every port asked
  // about so far is then looked up afresh, so that a lost exit still counts.
  bool goneSince(AlsaAddress address, std::uint64_t since);

 private:
  struct SeqCloser {
    void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
  };
  using SeqHandle = std::unique_ptr<snd_seq_t, SeqCloser>;

  explicit AlsaAnnounceWatch(SeqHandle seq);
  void read(std::vector<pollfd>& fds);  // the sequencer's descriptors, then the stop's
  void recheckAsked();

  // Declared first, so the client is closed last: after the reader thread has ended.
  SeqHandle seq_;
  WakeupFd stop_;
  std::mutex listenerMutex_;
  MidiPortListener* listener_ = nullptr;
  std::mutex exitsMutex_;    // the reader thread writes, the UI thread asks; neither is real-time
  std::uint64_t exits_ = 0;  // exits read so far; the marks count these
  std::map<AlsaAddress, std::uint64_t> portExits_;  // the latest exit of each port
  std::map<int, std::uint64_t> clientExits_;
  std::set<AlsaAddress> asked_;  // the ports goneSince was asked about
  std::thread reader_;
};

}  // namespace velmaro
