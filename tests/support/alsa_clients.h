// Peers on the ALSA sequencer for the tests: ALSA's own clients from alsa-utils (aseqdump to see
// what a port receives, aplaymidi to play a MIDI file into one), run as child processes, and a
// small clock source of our own, since no ALSA tool sends timing clock. Each child is ended by its
// process id when its object goes.
#pragma once

#include <alsa/asoundlib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace velmaro::test {

// aseqdump writing what it receives into a file: on a port of its own (for the program to choose
// as its output), or subscribed to an existing port such as "14:0".
class AlsaDump {
 public:
  // Starts aseqdump and waits until it listens; throws std::runtime_error when it never does.
  explicit AlsaDump(const std::filesystem::path& folder, const std::string& fromPort = {});
  ~AlsaDump();
  AlsaDump(const AlsaDump&) = delete;
  AlsaDump& operator=(const AlsaDump&) = delete;

  // The event lines written so far, in arrival order (the header and the notices of subscriptions
  // to aseqdump's port left out).
  std::vector<std::string> lines() const;
  // The values of the Control Changes for controller 1 on channel 1 received so far; any other
  // event counts as -1.
  std::vector<int> tickValues() const;
  // Waits (bounded) until `pred(tickValues())` holds.
  template <typename Pred>
  bool waitUntil(Pred pred, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred(tickValues())) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a file, bounded above
    }
    return true;
  }
  bool waitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
    return waitUntil([&](const std::vector<int>& v) { return v.size() >= count; }, timeout);
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// arecordmidi recording what comes out of a port into a MIDI file, stamped by the sequencer in
// milliseconds (1000 ticks to a beat at 60 BPM).
class AlsaRecord {
 public:
  AlsaRecord(const std::filesystem::path& folder, const std::string& fromPort);
  ~AlsaRecord();
  AlsaRecord(const AlsaRecord&) = delete;
  AlsaRecord& operator=(const AlsaRecord&) = delete;

  struct Stamped {
    std::uint64_t ms;  // since the recording started
    std::vector<std::uint8_t> bytes;
  };
  // Ends the recording (arecordmidi writes its file then) and returns the channel messages
  // recorded, in order; empty when the file could not be read.
  std::vector<Stamped> finish();

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// One event of a MIDI file: the ticks since the one before (96 to a quarter note at the default
// 120 BPM, so 5.2 ms each) and the message.
struct TimedMessage {
  std::uint32_t delta;
  std::vector<std::uint8_t> bytes;
};

// Writes a format-0 standard MIDI file of `events`.
void WriteMidiFile(const std::filesystem::path& file, const std::vector<TimedMessage>& events);

// Plays a MIDI file into `port` with aplaymidi and waits (bounded) until it is done; true when it
// played the file through.
bool PlayMidiFile(const std::filesystem::path& file, const std::string& port,
                  std::chrono::milliseconds timeout);

// The full name under which the program lists the port `port` of the client called `client`, as
// the sequencer numbers it now ("keys:out 129:0"); empty when there is no such port.
std::string AlsaPortFullName(const std::string& client, const std::string& port);

// Keeps the client number in an ALSA port's full name ("keys:out 129:0") taken while it lives, so
// that a program starting meanwhile is numbered otherwise: the sequencer gives each new client the
// lowest number free, so clients are opened until one gets that number. holds() is false when the
// number was taken already.
class AlsaClientNumberHold {
 public:
  explicit AlsaClientNumberHold(const std::string& portFullName);
  ~AlsaClientNumberHold();
  AlsaClientNumberHold(const AlsaClientNumberHold&) = delete;
  AlsaClientNumberHold& operator=(const AlsaClientNumberHold&) = delete;
  bool holds() const { return holds_; }

 private:
  std::vector<snd_seq_t*> clients_;
  bool holds_ = false;
};

// A keyboard on the sequencer: a client called `name` with one readable port "out" that sends raw
// MIDI messages, at once, to whoever subscribed to it. Closing it (the destructor) takes the port
// away, as a pulled cable does.
class AlsaKeys {
 public:
  explicit AlsaKeys(const std::string& name);
  ~AlsaKeys();
  AlsaKeys(const AlsaKeys&) = delete;
  AlsaKeys& operator=(const AlsaKeys&) = delete;

  // Waits (bounded) until someone has subscribed to the port.
  bool waitSubscribed(std::chrono::milliseconds timeout) const;
  // Sends one complete message (status byte first).
  void send(const std::vector<std::uint8_t>& bytes);

 private:
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* encoder_ = nullptr;
  int port_ = -1;
};

// A sequencer client with one readable port that sends MIDI timing clock, 24 to a quarter note,
// scheduled on a sequencer queue at a given tempo: the sequencer's own timer spaces the clocks. A
// thread keeps a beat of clocks scheduled ahead.
class AlsaClockSource {
 public:
  explicit AlsaClockSource(const std::string& name);
  ~AlsaClockSource();
  AlsaClockSource(const AlsaClockSource&) = delete;
  AlsaClockSource& operator=(const AlsaClockSource&) = delete;

  // Sends Start (or Continue), then clocks at `bpm` until stop().
  void start(double bpm) { run(SND_SEQ_EVENT_START, bpm); }
  void resume(double bpm) { run(SND_SEQ_EVENT_CONTINUE, bpm); }
  // Drops the clocks not yet sent, stops the queue and sends Stop.
  void stop();

 private:
  void run(snd_seq_event_type_t first, double bpm);
  void halt();
  void feed();
  void sendNow(snd_seq_event_type_t type);

  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
  int queue_ = -1;
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

}  // namespace velmaro::test
