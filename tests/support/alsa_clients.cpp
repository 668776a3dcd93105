/*
 * Runs ALSA's command-line tools as child processes and opens sequencer clients of its own, so
 * that tests can observe, record, play and time MIDI. The tool wrappers talk to their children
 * through files: output is redirected into one, which is then polled or parsed for what the
 * sequencer delivered. The clients in this process send events straight to the subscribers of
 * their port, or through a queue that a feeder thread keeps filled. Waiting is done by polling
 * every 20 ms against a steady-clock deadline. Sequencer errors during set-up and sending become
 * std::runtime_error through one helper.
 */
#include "support/alsa_clients.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "sandbox/child_process.h"

extern char** environ;

namespace velmaro::test {

namespace {

using namespace std::chrono_literals;

// Starts `argv` with its standard output and error going to `output` (or nowhere).
pid_t SpawnTool(const std::vector<std::string>& argv, const std::filesystem::path& output = {}) {
  // The pointers refer into `argv`, which outlives the spawn call; the list must end with a null
  // pointer.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = output.empty() ? "/dev/null" : output.string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the output file
  // here. Both streams then share one file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number instead of setting errno; `pid` is meaningful when it
  // returned 0.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

// A file that cannot be opened reads as empty text, so the polling loops may call this before the
// child has created it.
std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ALSA reports errors as negative numbers. Zero and positive results pass, which lets the same
// check serve calls that return a port or queue number.
void Check(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(std::string(what) + ": " + snd_strerror(rc));
}

}  // namespace

AlsaDump::AlsaDump(const std::filesystem::path& folder, const std::string& fromPort)
    : file_(folder / ("aseqdump-" + (fromPort.empty() ? std::string("own") : fromPort) + ".txt")) {
  // Line-buffered, so that each event is in the file as soon as aseqdump has it.
  std::vector<std::string> argv = {"stdbuf", "-oL", "aseqdump"};
  if (!fromPort.empty()) argv.insert(argv.end(), {"-p", fromPort});
  pid_ = SpawnTool(argv, file_);
  // It says "Waiting for data" once its port is there and subscribed.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ReadAll(file_).find("Waiting for data") == std::string::npos) {
    // A child that has already ended will never print the line, so its captured output, error
    // messages included, goes into the exception at once instead of after the deadline.
    if (sandbox::WaitForChild(pid_, 0ms)) {
      pid_ = -1;
      throw std::runtime_error("aseqdump ended: " + ReadAll(file_));
    }
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("aseqdump never listened");
    std::this_thread::sleep_for(20ms);  // polling a file, bounded above
  }
}

AlsaDump::~AlsaDump() {
  if (pid_ > 0) sandbox::EndChild(pid_, SIGTERM);
}

// Reads the whole file again on each call, so the result grows as events arrive. Until the line
// with the column heads has been written, everything counts as header and the result is empty.
std::vector<std::string> AlsaDump::lines() const {
  std::vector<std::string> out;
  std::istringstream text(ReadAll(file_));
  bool header = true;
  for (std::string line; std::getline(text, line);) {
    if (header) {
      header = line.find("Source") == std::string::npos;  // the column heads end the header
      continue;
    }
    // The sequencer's own notices of subscriptions to aseqdump's port are no MIDI.
    if (!line.empty() && line.find("subscribed") == std::string::npos) out.push_back(line);
  }
  return out;
}

// Gives one number for each entry of lines(), at the same index. A line ending in "controller 1,
// value 34" on channel 0 gives 34; a note gives -1, so stray events still show up in the count and
// order.
std::vector<int> AlsaDump::tickValues() const {
  // "128:0   Control change          0, controller 1, value 34": channels count from 0 there.
  static const std::regex tick(R"(Control change\s+0, controller 1, value (\d+)$)");
  std::vector<int> values;
  for (const std::string& line : lines()) {
    std::smatch m;
    values.push_back(std::regex_search(line, m, tick) ? std::stoi(m[1].str()) : -1);
  }
  return values;
}

AlsaRecord::AlsaRecord(const std::filesystem::path& folder, const std::string& fromPort)
    : file_(folder / "arecordmidi.mid") {
  pid_ = SpawnTool({"arecordmidi", "-b", "60", "-t", "1000", "-p", fromPort, file_.string()},
                   folder / "arecordmidi.txt");
  // It records once its port is connected from `fromPort`, which the sequencer's own list shows.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    const std::string clients = ReadAll("/proc/asound/seq/clients");
    // The search for the connection starts at arecordmidi's own entry, so that a connection listed
    // for an earlier client does not end the wait.
    const std::size_t client = clients.find("\"arecordmidi\"");
    if (client != std::string::npos &&
        clients.find("Connected From: " + fromPort, client) != std::string::npos)
      break;
    if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("arecordmidi never recorded");
    std::this_thread::sleep_for(20ms);  // polling the sequencer's list, bounded above
  }
}

AlsaRecord::~AlsaRecord() {
  if (pid_ > 0) sandbox::EndChild(pid_, SIGTERM);
}

// Ends the child first, because the file is complete only then, and parses it chunk by chunk. A
// second call sends no signal, since pid_ is -1 by then, and simply parses the file again.
std::vector<AlsaRecord::Stamped> AlsaRecord::finish() {
  if (pid_ > 0) sandbox::EndChild(pid_, SIGINT, 10s);  // it writes the file as it ends
  pid_ = -1;
  std::ifstream in(file_, std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), {}};
  std::vector<Stamped> out;
  std::size_t at = 14;  // after the header chunk
  // at() throws past the end of the data, and the catch below turns a truncated file into an empty
  // result. The cast keeps bytes from 0x80 up from becoming negative where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(data.at(i)); };
  try {
    if (data.compare(0, 4, "MThd") != 0) return {};
    while (at + 8 <= data.size()) {
      // Chunk lengths are big-endian: 00 00 01 02 is 258.
      const std::size_t length = (std::size_t{byte(at + 4)} << 24) | (std::size_t{byte(at + 5)} << 16) |
                                 (std::size_t{byte(at + 6)} << 8) | byte(at + 7);
      const bool track = data.compare(at, 4, "MTrk") == 0;
      std::size_t i = at + 8;
      const std::size_t end = i + length;
      // Moved on before the chunk is parsed, so that a chunk of another type is skipped by its
      // length alone.
      at = end;
      if (!track) continue;
      std::uint64_t time = 0;
      std::uint8_t status = 0;
      while (i < end) {
        // A variable-length quantity: seven bits a byte, high bit set on all but the last. 81 48
        // gives (1 << 7) | 0x48 = 200. The loop condition tests the byte just used and steps past
        // it.
        std::uint32_t delta = 0;
        do delta = (delta << 7) | (byte(i) & 0x7F);
        while (byte(i++) & 0x80);
        time += delta;
        // When the high bit is clear, the byte is already data: the previous status applies again
        // and `i` stays put.
        if (byte(i) & 0x80) status = byte(i++);  // else running status
        // Meta events, and the system exclusive ones below, are stepped over by their length.
        // Their delta has already been added to `time`, so the stamps of later messages stay
        // right.
        if (status == 0xFF) {
          i += 1;  // the meta event's type
          std::size_t len = 0;
          do len = (len << 7) | (byte(i) & 0x7F);
          while (byte(i++) & 0x80);
          i += len;
        } else if (status == 0xF0 || status == 0xF7) {
          std::size_t len = 0;
          do len = (len << 7) | (byte(i) & 0x7F);
          while (byte(i++) & 0x80);
          i += len;
        } else {
          // Program change (0xC0) and channel pressure (0xD0) carry one data byte: 0xD2 & 0xE0 is
          // 0xC0. The other channel messages carry two: 0x90 & 0xE0 is 0x80.
          const std::size_t size = (status & 0xE0) == 0xC0 ? 1 : 2;
          Stamped event{time, {status}};
          for (std::size_t k = 0; k < size; ++k) event.bytes.push_back(byte(i++));
          out.push_back(std::move(event));
        }
      }
    }
  } catch (const std::out_of_range&) {
    return {};
  }
  return out;
}

// The track is built in memory first, because its length has to be written ahead of its data.
void WriteMidiFile(const std::filesystem::path& file, const std::vector<TimedMessage>& events) {
  std::string track;
  // Writes the quantity from its low end, putting higher groups in front with the high bit set:
  // 200 starts as 48, then 81 is inserted, giving 81 48. Zero still yields one byte.
  const auto quantity = [&](std::uint32_t v) {
    std::string bytes(1, static_cast<char>(v & 0x7F));
    while ((v >>= 7) != 0) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    track += bytes;
  };
  for (const TimedMessage& e : events) {
    quantity(e.delta);
    track.append(e.bytes.begin(), e.bytes.end());
  }
  // The explicit length is needed because the bytes contain zeros, at which a plain C string would
  // end. The first zero is the delta before the end-of-track event.
  track += std::string("\x00\xFF\x2F\x00", 4);  // end of track
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  std::ofstream out(file, std::ios::binary);
  out << "MThd" << be32(6) << std::string("\x00\x00\x00\x01\x00\x60", 6);  // format 0, 1 track, 96 ppq
  out << "MTrk" << be32(static_cast<std::uint32_t>(track.size())) << track;
}

bool PlayMidiFile(const std::filesystem::path& file, const std::string& port,
                  std::chrono::milliseconds timeout) {
  const pid_t pid = SpawnTool({"aplaymidi", "-p", port, file.string()});
  // No value means the time ran out; the child is then ended, so that it does not outlive the
  // call.
  std::optional<int> rc = sandbox::WaitForChild(pid, timeout);
  if (!rc) rc = sandbox::EndChild(pid, SIGTERM);
  return rc == 0;
}

std::string AlsaPortFullName(const std::string& client, const std::string& port) {
  snd_seq_t* seq = nullptr;
  Check(snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0), "opening the sequencer");
  snd_seq_client_info_t* cinfo = nullptr;
  snd_seq_port_info_t* pinfo = nullptr;
  snd_seq_client_info_alloca(&cinfo);
  snd_seq_port_info_alloca(&pinfo);
  std::string found;
  // The query returns the next client above the number set here, so -1 starts it at client 0. The
  // port query below works the same way and is reset for each matching client.
  snd_seq_client_info_set_client(cinfo, -1);
  while (found.empty() && snd_seq_query_next_client(seq, cinfo) >= 0) {
    if (client != snd_seq_client_info_get_name(cinfo)) continue;
    const int number = snd_seq_client_info_get_client(cinfo);
    snd_seq_port_info_set_client(pinfo, number);
    snd_seq_port_info_set_port(pinfo, -1);
    while (snd_seq_query_next_port(seq, pinfo) >= 0) {
      if (port != snd_seq_port_info_get_name(pinfo)) continue;
      found = client + ":" + port + " " + std::to_string(number) + ":" +
              std::to_string(snd_seq_port_info_get_port(pinfo));
      break;
    }
  }
  snd_seq_close(seq);
  return found;
}

// Takes 129 from "keys:out 129:0"; a name without such an ending opens nothing and leaves holds_
// false.
AlsaClientNumberHold::AlsaClientNumberHold(const std::string& portFullName) {
  static const std::regex address(R"( (\d+):\d+$)");
  std::smatch m;
  if (!std::regex_search(portFullName, m, address)) return;
  const int wanted = std::stoi(m[1].str());
  // The lower free numbers go first; a few at most lie below it here.
  for (int i = 0; i < 64 && !holds_; ++i) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return;
    clients_.push_back(seq);
    const int number = snd_seq_client_id(seq);
    holds_ = number == wanted;
    if (number > wanted) return;
  }
}

AlsaClientNumberHold::~AlsaClientNumberHold() {
  for (snd_seq_t* seq : clients_) snd_seq_close(seq);
}

AlsaKeys::AlsaKeys(const std::string& name) {
  Check(snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0), "opening the sequencer");
  // Named before the port exists, so that the port is announced under the client's name.
  Check(snd_seq_set_client_name(seq_, name.c_str()), "naming the keyboard");
  port_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                     SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  Check(port_, "creating the keyboard's port");
  Check(snd_midi_event_new(16, &encoder_), "making an encoder");
}

AlsaKeys::~AlsaKeys() {
  snd_midi_event_free(encoder_);
  snd_seq_close(seq_);
}

// Subscribers to a readable port are counted as its read use. The port is looked at before the
// clock, so even a zero timeout checks once.
bool AlsaKeys::waitSubscribed(std::chrono::milliseconds timeout) const {
  snd_seq_port_info_t* info = nullptr;
  snd_seq_port_info_alloca(&info);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (snd_seq_get_port_info(seq_, port_, info) >= 0 && snd_seq_port_info_get_read_use(info) > 0)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);  // polling the sequencer, bounded above
  }
}

void AlsaKeys::send(const std::vector<std::uint8_t>& bytes) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  // Forgets any unfinished message or running status from an earlier call, so each call stands
  // alone.
  snd_midi_event_reset_encode(encoder_);
  // The encoder stops after one complete event and returns the bytes it used. 90 3C 40 passes; a
  // second message behind it leaves bytes unused, and 90 3C alone uses both bytes but leaves the
  // type at NONE. Both cases throw.
  if (snd_midi_event_encode(encoder_, bytes.data(), static_cast<long>(bytes.size()), &ev) !=
          static_cast<long>(bytes.size()) ||
      ev.type == SND_SEQ_EVENT_NONE)
    throw std::runtime_error("not one complete MIDI message");
  snd_seq_ev_set_source(&ev, port_);
  // Addressed to whoever is subscribed to the port; direct delivery then bypasses the queues.
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  Check(snd_seq_event_output_direct(seq_, &ev), "sending");
}

AlsaClockSource::AlsaClockSource(const std::string& name) {
  Check(snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0), "opening the sequencer");
  snd_seq_set_client_name(seq_, name.c_str());
  port_ = snd_seq_create_simple_port(seq_, "clock", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                     SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  Check(port_, "creating the clock's port");
  queue_ = snd_seq_alloc_named_queue(seq_, name.c_str());
  Check(queue_, "allocating a queue");
}

// The feeder thread uses seq_, and destroying a joinable std::thread would terminate the process,
// so it is joined before the handle closes.
AlsaClockSource::~AlsaClockSource() {
  halt();
  snd_seq_close(seq_);
}

void AlsaClockSource::sendNow(snd_seq_event_type_t type) {
  snd_seq_event_t ev;
  snd_seq_ev_clear(&ev);
  ev.type = type;
  snd_seq_ev_set_source(&ev, port_);
  snd_seq_ev_set_subs(&ev);
  snd_seq_ev_set_direct(&ev);
  Check(snd_seq_event_output_direct(seq_, &ev), "sending");
}

// Also restarts a running clock, since it halts first. At 120 BPM the tempo is 500000 µs a beat,
// so with 24 ticks a beat one clock falls every 20.8 ms. The first event goes out before the queue
// starts, so that it precedes the clocks.
void AlsaClockSource::run(snd_seq_event_type_t first, double bpm) {
  halt();
  snd_seq_queue_tempo_t* tempo = nullptr;
  snd_seq_queue_tempo_alloca(&tempo);
  snd_seq_queue_tempo_set_tempo(tempo, static_cast<unsigned>(std::lround(60e6 / bpm)));  // µs a beat
  snd_seq_queue_tempo_set_ppq(tempo, 24);  // one tick of the queue a clock
  Check(snd_seq_set_queue_tempo(seq_, queue_, tempo), "setting the queue's tempo");
  sendNow(first);
  Check(snd_seq_start_queue(seq_, queue_, nullptr), "starting the queue");
  // Starting a queue only places an event in the output buffer; draining hands it to the
  // sequencer.
  Check(snd_seq_drain_output(seq_), "starting the queue");
  // Set before the thread exists, or feed() could find it false and return at once.
  feeding_ = true;
  feeder_ = std::thread([this] { feed(); });
}

// Runs on the feeder thread until halt() clears feeding_. An early return after an error leaves
// the flag set, so halt() still joins the thread.
void AlsaClockSource::feed() {
  snd_seq_queue_status_t* status = nullptr;
  snd_seq_queue_status_alloca(&status);
  snd_seq_tick_time_t next = 0;
  while (feeding_) {
    if (snd_seq_get_queue_status(seq_, queue_, status) < 0) return;
    // A beat ahead of the queue's position: the sequencer spaces them, not this thread.
    while (next <= snd_seq_queue_status_get_tick_time(status) + 24) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      ev.type = SND_SEQ_EVENT_CLOCK;
      snd_seq_ev_set_source(&ev, port_);
      snd_seq_ev_set_subs(&ev);
      // Scheduled at an absolute tick (the 0 means not relative). At position 0 the loop queues
      // ticks 0 to 24; at position 10 it goes on to 34. `next` keeps a tick from being queued
      // twice.
      snd_seq_ev_schedule_tick(&ev, queue_, 0, next++);
      if (snd_seq_event_output(seq_, &ev) < 0) return;
    }
    if (snd_seq_drain_output(seq_) < 0) return;
    std::this_thread::sleep_for(20ms);  // a beat is 250 ms or more: 20 ms keeps well ahead
  }
}

// Does nothing when no clock runs, so run(), stop() and the destructor can call it freely. The
// thread is joined first, so that it can neither add clocks nor use the handle during the
// clean-up.
void AlsaClockSource::halt() {
  if (!feeding_) return;
  feeding_ = false;
  feeder_.join();
  // The clocks still scheduled go, then the queue stops: nothing follows a Stop.
  snd_seq_drop_output(seq_);
  snd_seq_remove_events_t* remove = nullptr;
  snd_seq_remove_events_alloca(&remove);
  snd_seq_remove_events_set_condition(remove, SND_SEQ_REMOVE_OUTPUT);
  snd_seq_remove_events(seq_, remove);
  // Issued after the removal, which would otherwise discard this buffered event as well; the drain
  // then delivers it.
  snd_seq_stop_queue(seq_, queue_, nullptr);
  snd_seq_drain_output(seq_);
}

// Stop is sent even when no clock was running.
void AlsaClockSource::stop() {
  halt();
  sendNow(SND_SEQ_EVENT_STOP);
}

}  // namespace velmaro::test
