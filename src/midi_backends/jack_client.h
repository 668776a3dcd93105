#pragma once
// The program's one JACK client. Every JACK port we open (the input, the output, the unconnected
// default output) is a port of this client, and its process callback serves them all, so the
// server wakes us once a period however many ports are open. It also lists and connects the ports
// of other programs and notices when the server goes away.
//
// Registering, connecting and unregistering a port are requests that the server answers in its
// own time: on a loaded machine a tenth of a second each, and never while the server is stopped.
// The window thread, which also drives the transmitter's ticks, makes none of them: they run in
// order on the client's set-up thread, and the window thread waits for a port's set-up only within
// a bound (a share of a tick while the transmitter runs).

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "midi_backends/midi_backend.h"
#include "midi_backends/own_ports.h"

namespace velmaro {

// The real-time half of one of our ports: called from the process callback once every cycle while
// attached. Must not block, lock or allocate.
class JackCycleUser {
 public:
  virtual ~JackCycleUser() = default;
  // frames: this cycle's length (it may change from one cycle to the next); start: the frame time
  // at which the cycle starts; rate: frames per second.
  virtual void cycle(jack_nframes_t frames, jack_nframes_t start, jack_nframes_t rate) noexcept = 0;

  // The JACK port, set by the set-up thread before the user is attached (attaching publishes it
  // to the process thread); nullptr until then.
  jack_port_t* port() const { return port_; }

 private:
  friend class JackClient;
  jack_port_t* port_ = nullptr;
};

// One port of ours on its way into the server: registered, connected to its peer and attached to
// the cycle by the set-up thread, while the window thread goes on. Shared between the two.
class JackPortSetup {
 public:
  enum class State { Working, Ready, Failed };

  explicit JackPortSetup(std::shared_ptr<JackCycleUser> user) : user_(std::move(user)) {}

  JackCycleUser& user() const { return *user_; }
  // Window thread: waits until the set-up has ended or `until` has come, and says where it stands.
  State wait(std::chrono::steady_clock::time_point until);
  State state() const;
  // Why it failed; empty unless Failed.
  std::string reason() const;

 private:
  friend class JackClient;
  std::shared_ptr<JackCycleUser> user_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Working;
  std::string reason_;
  bool cancelled_ = false;       // the window thread has let the port go
  bool attached_ = false;        // the cycle calls the user
  bool nobodyWaits_ = false;     // a failure from now on is logged by the set-up thread itself
  jack_port_t* port_ = nullptr;  // registered, to be unregistered when the port goes
};

class JackClient {
 public:
  // How long the server may take to show a new port or connection. Some servers announce both a
  // moment after the call returns; a server that needs seconds is not working.
  static constexpr std::chrono::milliseconds kConfirmTimeout{2000};
  // The longest the window thread waits for the server while the transmitter runs: a share of its
  // 50 ms tick, so that the next tick still goes out on time.
  static constexpr std::chrono::milliseconds kTickShare{20};

  // nullptr when no JACK server answers (the one JACK_DEFAULT_SERVER names, or the default one);
  // that is logged unless `logRefusal` is false (a watch that asks again and again).
  // `confirmTimeout` bounds each wait for the server to confirm a port or a connection.
  static std::shared_ptr<JackClient> open(std::chrono::milliseconds confirmTimeout = kConfirmTimeout,
                                          bool logRefusal = true);
  std::chrono::milliseconds confirmTimeout() const { return confirmTimeout_; }
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  // The server sent its shutdown notice, or has run no cycle of ours for a while. Some servers
  // stop without any notice; the cycle watchdog catches those. Called on the window thread (or the
  // set-up thread): the first call that finds the server gone logs why.
  bool serverGone() const;

  // Full names of the MIDI ports of other clients, in the server's order. flags: JackPortIsInput
  // for the ports we can send to, JackPortIsOutput for the ports we can listen to.
  std::vector<std::string> foreignMidiPorts(unsigned long flags) const;

  // Window thread. Starts the set-up of a port named `base` (or "base 2", ... when taken) for the
  // setup's user on the set-up thread: registers it, connects it to `peer` (none when empty) and
  // waits until the server has the connection in its graph, so that the first message after an
  // open is not lost; only then is the user attached to the cycle.
  void setUp(const std::shared_ptr<JackPortSetup>& setup, const std::string& base, unsigned long flags,
             const std::string& peer);
  // Window thread. Takes the setup's user out of the cycle (a bounded wait), so that once this
  // returns the user is never called again unless a cycle has been stuck for longer than the bound;
  // the port is unregistered and the user let go on the set-up thread, after any such cycle.
  void tearDown(const std::shared_ptr<JackPortSetup>& setup);
  // When the window thread's wait for a set-up ends: a share of a tick while the transmitter
  // runs, the confirmation bound otherwise.
  std::chrono::steady_clock::time_point setUpDeadline() const;
  // Window thread: a message was queued for sending, or the transmitter ticked without a device
  // (the transmitter runs while they come).
  void noteSend() { lastSendNs_ = monotonicNow(); }
  // Window thread: the transmitter last ticked at `ns` (monotonic), as a client opened afresh after
  // a server came back learns it; never moves the last send back.
  void noteSendAt(std::int64_t ns) { lastSendNs_ = std::max(lastSendNs_, ns); }

  // The set-up thread's steps, public for the tests that drive them alone. registerPort: the
  // port, nullptr on failure (with the reason in `why`). connect: true once the server has the
  // connection in its graph; a peer that does not exist fails at once, without retrying.
  jack_port_t* registerPort(const std::string& base, unsigned long flags, std::string& why);
  void unregisterPort(jack_port_t* port);
  bool connect(jack_port_t* own, const std::string& peer, std::string& why);
  bool connected(jack_port_t* own, const std::string& peer) const;

  // The cycle callback calls `user` from its next cycle on. False when all slots are taken.
  bool attach(JackCycleUser& user);
  // Takes `user` out of the cycle and waits, at most `bound`, until no cycle uses it any more: true
  // once that is so, false when a cycle that may still use it has not ended by then (a stuck or
  // starved process thread) or the server is gone.
  bool detach(JackCycleUser& user, std::chrono::milliseconds bound);
  // Waits, at most `bound`, until a cycle running now has ended, so that whatever a user was told
  // to let go of before the call (with a sequentially consistent store) is no longer in use: true
  // once that is so, false as for detach.
  bool awaitCycleEnd(std::chrono::milliseconds bound);

  // The listener told (on JACK's notification thread) whenever a port is registered or
  // unregistered, ours included; nullptr removes it, and once that returns the old one is never called again.
  void setPortListener(MidiPortListener* listener);

  // Called at the very start and the very end of every process callback, on the process thread;
  // for tests that look at the whole callback (nullptr for none). Set while no cycle runs the hooks
  // (before the first port is attached).
  using CycleHook = void (*)() noexcept;
  void setCycleHooks(CycleHook enter, CycleHook leave) {
    enterHook_.store(enter);
    leaveHook_.store(leave);
  }

  // The current frame time, interpolated; callable from any thread. Held within the cycle in
  // progress: the server interpolates from the wake-ups its time filter predicts, and on a loaded
  // machine those go astray. A cycle that began before its predicted wake-up reads frames before
  // its own first one; while a cycle is late, or for a while after a long stall as the filter
  // settles, the interpolation runs on with the wall clock, up to seconds ahead of a frame counter
  // that (with a driver that does not catch up) has not moved. The next cycle starts one period
  // on whenever it comes, so that is as far ahead as now can be.
  jack_nframes_t frameTime() const;

 private:
  JackClient(jack_client_t* client, std::chrono::milliseconds confirmTimeout);
  static std::int64_t monotonicNow();
  static int process(jack_nframes_t frames, void* self);
  static void onShutdown(jack_status_t, const char* reason, void* self);
  static void onPlainShutdown(void* self);
  static int onSampleRate(jack_nframes_t rate, void* self);
  static void onPortRegistration(jack_port_id_t, int registered, void* self);
  void post(std::function<void()> job);
  void runJobs();
  void runSetUp(JackPortSetup& setup, const std::string& base, unsigned long flags, const std::string& peer);
  // Set-up thread: waits until the cycle that was running when `seen` was read has ended.
  void waitForCycleEnd(std::uint64_t seen) const;

  static constexpr std::size_t kMaxUsers = 8;
  static constexpr std::size_t kReasonSize = 256;

  jack_client_t* client_;
  std::chrono::milliseconds confirmTimeout_;
  OwnClientName own_;  // our name as the server gave it, left out of the device lists

  // The shutdown notice: the callback copies the reason and sets the flags, nothing else.
  std::atomic<bool> shutdown_{false};
  std::atomic_flag reasonClaimed_ = ATOMIC_FLAG_INIT;
  std::atomic<bool> reasonReady_{false};
  char shutdownReason_[kReasonSize] = {};
  mutable std::atomic<bool> goneLogged_{false};

  std::atomic<std::int64_t> lastCycleNs_{0};  // CLOCK_MONOTONIC at the start of the latest cycle
  std::atomic<jack_nframes_t> rate_{48000};
  // A user is published by storing it in a slot. A cycle counts itself in cycles_ once as it
  // starts and once as it ends, before and after it reads the slots: an odd count means a cycle
  // runs. After clearing a slot, a count that is even, or has moved on, means no cycle can still
  // use the user (all sequentially consistent).
  std::array<std::atomic<JackCycleUser*>, kMaxUsers> users_{};
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<CycleHook> enterHook_{nullptr};
  std::atomic<CycleHook> leaveHook_{nullptr};

  std::int64_t lastSendNs_ = 0;  // the window thread's own

  mutable std::mutex goingMutex_;             // the notification thread writes, the window thread reads
  std::set<std::string, std::less<>> going_;  // announced as gone, perhaps still listed a moment
  std::mutex listenerMutex_;  // the notification thread is no real-time thread: a lock is fine
  MidiPortListener* listener_ = nullptr;

  // The set-up thread and its jobs, run one at a time in the order posted.
  std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread setUpThread_;
};

}  // namespace velmaro
