// Whole-program figures of the real velmaro executable, each beside a reference measured in the same
// run: velmaro_bench_reference, the smallest Qt widget program that sends the same Control Change
// every 50 ms through RtMidi's JACK output. Both run on a virtual display (Xvfb, the xcb platform)
// against a private JACK server (dummy driver, 48 kHz, 64 frames a period unless told otherwise).
//  - Start-up, `runs` times each, alternating: from spawn to the window being mapped (seen as a
//    MapNotify on the root window, no polling), and from spawn to the first tick arriving at a peer.
//    velmaro starts from a folder whose preferences file chooses the peer and ticks the transmitter;
//    for both programs the first tick comes one 50 ms interval after the timer starts. For velmaro
//    also whether its stored input (the peer's output port) was connected by its first tick.
//  - Transmitting, both at once over the same `seconds`, twice (each program once the first to join
//    the server): CPU share of one core (utime + stime over wall time), proportional set size (PSS,
//    JACK's shared memory divided among its clients) and resident memory (VmRSS).
// A plain measurement program: it prints its figures and exits 0. Usage:
//   velmaro_bench_startup [runs, default 5] [seconds of transmitting, default 30] [JACK period, default 64]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proc_stats.h"
#include "program_folder.h"
#include "sandbox/child_process.h"
#include "sandbox/private_jack.h"
#include "sandbox/virtual_display.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmaro::test::JackPeer;
using namespace velmaro::bench;
using namespace std::chrono_literals;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

void Stop(pid_t pid) {
  velmaro::sandbox::EndChild(pid, SIGTERM);
}

// A virtual display with a connection that sees every top-level window being mapped.
class WatchedDisplay {
 public:
  WatchedDisplay() : x_(XOpenDisplay(screen_.name().c_str())) {
    if (x_) XSelectInput(x_, DefaultRootWindow(x_), SubstructureNotifyMask);
    setenv("DISPLAY", screen_.name().c_str(), 1);
  }
  ~WatchedDisplay() {
    if (x_) XCloseDisplay(x_);
  }
  bool ok() const { return x_ != nullptr; }

  struct Mapped {
    Clock::time_point at;
    Window window;
  };
  // Waits for a window titled `title` to be mapped: when it was seen and which it is, or nothing.
  std::optional<Mapped> waitForMap(const std::string& title, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      while (XPending(x_) > 0) {
        XEvent event;
        XNextEvent(x_, &event);
        if (event.type == MapNotify && Title(event.xmap.window) == title)
          return Mapped{Clock::now(), event.xmap.window};
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{ConnectionNumber(x_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left));
    }
  }
  // Asks a window to close, as a window manager's close box does.
  void close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &event);
    XFlush(x_);
  }
  // Throws away the events of earlier runs.
  void drain() {
    XSync(x_, False);
    while (XPending(x_) > 0) {
      XEvent event;
      XNextEvent(x_, &event);
    }
  }

 private:
  // WM_NAME whatever its type (Qt writes it as UTF8_STRING, which XFetchName does not read).
  std::string Title(Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(x_, w, XA_WM_NAME, 0, 256, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      title.assign(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    return title;
  }

  velmaro::sandbox::VirtualDisplay screen_;
  ::Display* x_ = nullptr;
};

struct StartUp {
  double mapMs = -1, firstTickMs = -1;
  bool inputConnected = false;  // the peer's output port, the program's input, connected at the first tick
};

StartUp StartOnce(WatchedDisplay& display, const std::vector<std::string>& argv, const std::string& title,
                  const JackPeer& peer) {
  display.drain();
  const auto seen = peer.received().size();
  StartUp s;
  const auto t0 = Clock::now();
  const pid_t pid = Spawn(argv);
  if (pid < 0) return s;
  const auto mapped = display.waitForMap(title, 20s);
  if (mapped) s.mapMs = Ms(mapped->at - t0);
  if (peer.waitForCount(seen + 1, 20s)) {
    s.firstTickMs = Ms(peer.received()[seen].arrival - t0);
    s.inputConnected = peer.outputConnected();
  }
  // A JACK client killed without closing stalls the next client's open for seconds while the server
  // times it out: end each program the way a user does, so that its clients close.
  if (mapped) {
    display.close(mapped->window);
    if (!velmaro::sandbox::WaitForChild(pid, 10s)) velmaro::sandbox::EndChild(pid, SIGKILL);
  } else {
    Stop(pid);
  }
  return s;
}

struct Summary {
  double median, min, max;
};

Summary Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {-1, -1, -1};
  return {v[v.size() / 2], v.front(), v.back()};
}

void PrintRow(const char* what, const char* who, const Summary& s) {
  std::printf("%-30s %-26s %10.1f %10.1f %10.1f\n", what, who, s.median, s.min, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  velmaro::sandbox::EnterPrivateJackNamespace();  // before any thread: our server shares nothing
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
  // Every JACK client wakes once per period; a longer period than the tests' 64 frames shows how much
  // of the CPU share is JACK's own cycle.
  const int frames = argc > 3 ? std::atoi(argv[3]) : 64;
  velmaro::test::JackServer server(std::chrono::seconds(10), frames);
  // korrin first: velmaro's output 0 is its in port and input 0 its out port.
  JackPeer korrin("korrin", JackPeer::kInput | JackPeer::kOutput);
  JackPeer refpeer("refpeer", JackPeer::kInput);
  WatchedDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "Xvfb did not come up\n");
    return 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  // On, output 0 channel 1, input 0 channel 1, no dump, 150.25 BPM, 100 ms.
  const ProgramFolder folder("startup", 150.25f);
  const std::vector<std::string> velmaro = {folder.executable().string()};
  const std::vector<std::string> reference = {VELMARO_BENCH_REFERENCE, "refpeer:in"};

  std::printf(
      "whole-program figures, Xvfb + JACK dummy driver (%d frames at 48 kHz, a cycle every %.2f ms)\n",
      frames, frames / 48.0);
  std::printf("load average at start: %.2f (2 cores shared with other work)\n\n", LoadAverage());
  // One start each first, so that both find their libraries in the page cache.
  const StartUp v0 = StartOnce(display, velmaro, "Velmaro v0.01", korrin);
  const StartUp r0 = StartOnce(display, reference, "Reference", refpeer);
  std::printf("first (cold) start: velmaro %.1f / %.1f ms, reference %.1f / %.1f ms (window / first tick)\n",
              v0.mapMs, v0.firstTickMs, r0.mapMs, r0.firstTickMs);
  std::vector<double> vMap, vTick, rMap, rTick;
  int bothPorts = 0;
  for (int i = 0; i < runs; ++i) {
    const StartUp v = StartOnce(display, velmaro, "Velmaro v0.01", korrin);
    const StartUp r = StartOnce(display, reference, "Reference", refpeer);
    std::printf("run %d: velmaro %.1f / %.1f ms, reference %.1f / %.1f ms (window / first tick)\n", i + 1,
                v.mapMs, v.firstTickMs, r.mapMs, r.firstTickMs);
    if (v.mapMs >= 0) vMap.push_back(v.mapMs);
    if (v.firstTickMs >= 0) vTick.push_back(v.firstTickMs);
    bothPorts += v.firstTickMs >= 0 && v.inputConnected;
    if (r.mapMs >= 0) rMap.push_back(r.mapMs);
    if (r.firstTickMs >= 0) rTick.push_back(r.firstTickMs);
  }
  std::printf("start-up over %d runs each (ms)       %-26s %10s %10s %10s\n", runs, "", "median", "min",
              "max");
  PrintRow("spawn to window mapped", "velmaro", Summarise(vMap));
  PrintRow("", "reference Qt program", Summarise(rMap));
  PrintRow("spawn to first tick at peer", "velmaro", Summarise(vTick));
  PrintRow("", "reference Qt program", Summarise(rTick));
  std::printf(
      "velmaro started with both stored ports connected (its output sending, its input connected at the "
      "first tick) in %d of %d runs\n",
      bothPorts, runs);
  if (vMap.size() < static_cast<std::size_t>(runs) || vTick.size() < static_cast<std::size_t>(runs))
    std::printf("(velmaro: %zu windows and %zu first ticks seen in %d runs)\n", vMap.size(), vTick.size(),
                runs);

  // Both transmitting at once, so that they share the same load. The server wakes the first client
  // of each chain in its graph itself, one after the other, and on a machine with more than one core
  // the client that is woken while the server still runs lands on a sleeping core: waking that core
  // every cycle costs more than everything the client does in its cycle. Which program gets that
  // place depends on the order in which they joined the server, so the pair runs twice, once in each
  // order, and the share is the mean of the two runs.
  struct Running {
    pid_t pid = -1;
    std::optional<WatchedDisplay::Mapped> window;
  };
  auto launch = [&](const std::vector<std::string>& argv, const std::string& title, const JackPeer& peer) {
    display.drain();
    const auto seen = peer.received().size();
    Running r{Spawn(argv), std::nullopt};
    r.window = display.waitForMap(title, 20s);
    if (!peer.waitForCount(seen + 1, 20s)) r.pid = -1;  // sends nothing: no figure to take
    return r;
  };
  auto end = [&](const Running& r) {
    if (r.pid < 0) return;
    if (r.window) {
      display.close(r.window->window);  // as a user closes it, so that its JACK client closes
      if (velmaro::sandbox::WaitForChild(r.pid, 10s)) return;
    }
    Stop(r.pid);
  };
  std::printf("\ntransmitting every 50 ms, both at once, %.0f s in each order\n", seconds);
  std::printf("%-26s %12s %10s %10s %10s %10s %10s\n", "", "CPU % core", "PSS MB", "RSS MB", "anon", "file",
              "shmem");
  auto row = [](const char* who, double share, long pss, long rss, const Resident& r) {
    std::printf("%-26s %12.3f %10.1f %10.1f %10.1f %10.1f %10.1f\n", who, share, pss / 1024.0, rss / 1024.0,
                r.anon / 1024.0, r.file / 1024.0, r.shmem / 1024.0);
  };
  double vSum = 0, rSum = 0;
  for (const bool velmaroFirst : {true, false}) {
    Running v, r;
    if (velmaroFirst) {
      v = launch(velmaro, "Velmaro v0.01", korrin);
      r = launch(reference, "Reference", refpeer);
    } else {
      r = launch(reference, "Reference", refpeer);
      v = launch(velmaro, "Velmaro v0.01", korrin);
    }
    if (v.pid < 0 || r.pid < 0) {
      std::fprintf(stderr, "a program sent nothing\n");
      end(v);
      end(r);
      return 1;
    }
    std::this_thread::sleep_for(2s);  // past the start-up's own work
    CpuShare vCpu(v.pid), rCpu(r.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double vShare = vCpu.share(), rShare = rCpu.share();
    vSum += vShare;
    rSum += rShare;
    std::printf("%s first (load %.2f)\n", velmaroFirst ? "velmaro" : "reference", LoadAverage());
    row("velmaro", vShare, ProportionalKb(v.pid), ResidentKb(v.pid), ResidentSplit(v.pid));
    row("reference Qt program", rShare, ProportionalKb(r.pid), ResidentKb(r.pid), ResidentSplit(r.pid));
    end(v);
    end(r);
  }
  std::printf("mean CPU share of both orders: velmaro %.3f %%, reference %.3f %%, ratio %.2f\n", vSum / 2,
              rSum / 2, rSum > 0 ? vSum / rSum : 0.0);
  return 0;
}
