// One input connection over RtMidi's ALSA sequencer input: RtMidi's callback hands each message to
// our sink, and only while the input is started.
#pragma once

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "midi_backends/alsa_announce.h"
#include "midi_backends/midi_backend.h"
#include "midi_backends/rtmidi_errors.h"

namespace velmaro {

class RtMidiInputConnection final : public MidiInputConnection {
 public:
  explicit RtMidiInputConnection(MidiInputSink& sink) : sink_(sink) {}
  // RtMidiIn's destructor joins its ALSA input thread before it closes the client, so the sink is
  // never called after this.
  ~RtMidiInputConnection() override { in_.reset(); }

  // Sets up `in` to deliver here; the callback is in place before the port exists, so no message
  // can slip past it. Errors of the open are left in trap().
  void adopt(std::unique_ptr<RtMidiIn> in) {
    in_ = std::move(in);
    trap_.attach(*in_);
    in_->ignoreTypes(false, false, false);  // keep system-exclusive; clock and sensing are dropped later
    in_->setCallback(&RtMidiInputConnection::deliver, this);
  }
  // Follows the sequencer's announcements about `peer`, from now on; `announcements` may be null
  // (the sequencer refused them) and must outlive the connection.
  void watch(AlsaAnnounceWatch* announcements, const std::string& peer) {
    announcements_ = announcements;
    address_ = alsaAddressOfPortName(peer);
    if (announcements_) openedAt_ = announcements_->mark();
  }
  bool deviceGone() const override {
    return announcements_ && address_ && announcements_->goneSince(*address_, openedAt_);
  }
  RtMidiIn& rtMidi() { return *in_; }
  RtMidiErrorTrap& trap() { return trap_; }

  void start() override { running_.store(true, std::memory_order_release); }
  void stop() override { running_.store(false, std::memory_order_release); }

 private:
  // Runs on RtMidi's ALSA input thread. RtMidi hands the seconds since its previous message, taken
  // from the sequencer's real-time stamps, so adding them up gives the sequencer's time line (from
  // the first message on).
  static void deliver(double deltaSeconds, std::vector<unsigned char>* message, void* self) {
    auto* input = static_cast<RtMidiInputConnection*>(self);
    input->arrivalNs_ += std::llround(deltaSeconds * 1e9);
    if (!input->running_.load(std::memory_order_acquire) || message == nullptr) return;
    input->sink_.onMidiMessage(message->data(), message->size(), input->arrivalNs_);
    input->sink_.onBatchEnd();
  }

  MidiInputSink& sink_;
  RtMidiErrorTrap trap_;
  std::unique_ptr<RtMidiIn> in_;
  std::atomic<bool> running_{false};
  AlsaAnnounceWatch* announcements_ = nullptr;
  std::optional<AlsaAddress> address_;
  std::uint64_t openedAt_ = 0;
  std::int64_t arrivalNs_ = 0;  // MIDI thread only
};

}  // namespace velmaro
