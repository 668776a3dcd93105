// Watches the ALSA sequencer's announce port for ports of other programs that appear. RtMidi keeps
// its sequencer handle to itself, so this is a small sequencer client of our own, with one hidden
// port subscribed to the system's announcements and a thread that reads them.
#pragma once

#include <alsa/asoundlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "midi/midi_backend.h"
#include "midi/wakeup_fd.h"

namespace velmaro {

class AlsaAnnounceWatch {
 public:
  // nullptr when the sequencer cannot be opened or the announcements cannot be subscribed.
  static std::unique_ptr<AlsaAnnounceWatch> open();
  ~AlsaAnnounceWatch();  // ends the reader thread, then closes the client
  AlsaAnnounceWatch(const AlsaAnnounceWatch&) = delete;
  AlsaAnnounceWatch& operator=(const AlsaAnnounceWatch&) = delete;

  // Told on the reader thread when a port starts or changes (its name or abilities may now make it
  // a device); nullptr removes it, and once that returns the old one is never called again.
  void setPortListener(MidiPortListener* listener);

 private:
  struct SeqCloser {
    void operator()(snd_seq_t* seq) const { snd_seq_close(seq); }
  };
  using SeqHandle = std::unique_ptr<snd_seq_t, SeqCloser>;

  explicit AlsaAnnounceWatch(SeqHandle seq);
  void read();

  // Declared first, so the client is closed last: after the reader thread has ended.
  SeqHandle seq_;
  WakeupFd stop_;
  std::mutex listenerMutex_;
  MidiPortListener* listener_ = nullptr;
  std::thread reader_;
};

}  // namespace velmaro
