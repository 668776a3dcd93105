// Our whole process callback runs on JACK's process thread and must not allocate: the watchdog,
// the input's part (filter, queue, wake-up) and the output's (the frame grid, the writes). Every
// operator new in this binary is counted while the calling thread is inside the callback; the
// client's cycle hooks switch the counting on at its first line and off at its last. The same
// bracket counts the callback's write(2) calls: the doorbell to the UI thread rings once a cycle
// at most, whatever arrived in it.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>
#include <new>

#include "event_pump.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "midi_backends/jack_backend.h"
#include "midi_backends/jack_client.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"

namespace {

thread_local bool t_inCycle = false;
thread_local long t_writesInCycle = 0;
std::atomic<long> g_allocationsInCycle{0};
std::atomic<long> g_cycles{0};
std::atomic<long> g_cyclesThatWrote{0};
std::atomic<long> g_mostWritesInACycle{0};

void enterCycle() noexcept {
  g_cycles.fetch_add(1);
  t_writesInCycle = 0;
  t_inCycle = true;
}
void leaveCycle() noexcept {
  t_inCycle = false;
  if (t_writesInCycle > 0) g_cyclesThatWrote.fetch_add(1);
  if (t_writesInCycle > g_mostWritesInACycle.load()) g_mostWritesInACycle.store(t_writesInCycle);
}

}  // namespace

// Every write(2) of this binary goes through here (our libraries are linked in statically).
extern "C" ssize_t write(int fd, const void* buffer, std::size_t size) {
  if (t_inCycle) ++t_writesInCycle;
  return ::syscall(SYS_write, fd, buffer, size);
}

namespace {}  // namespace

void* operator new(std::size_t size) {
  if (t_inCycle) g_allocationsInCycle.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using velmaro::test::JackPeer;
using velmaro::test::JackServer;
using namespace std::chrono_literals;

TEST(ProcessCallback, AllocatesNothingOnTheMidiThread) {
  JackServer server;
  JackPeer keys("keys", JackPeer::kOutput);
  JackPeer korrin("korrin", JackPeer::kInput);
  auto client = velmaro::JackClient::open();
  ASSERT_NE(client, nullptr);
  client->setCycleHooks(&enterCycle, &leaveCycle);
  auto midi = velmaro::makeJackBackend(client);
  // Both peers' ports listed before the components read the lists (the input's throws on none).
  ASSERT_TRUE(velmaro::test::pumpUntil(
      [&] { return !midi->outputDevices().empty() && !midi->inputDevices().empty(); }));
  TMidiOutput out(*midi);
  out.setDeviceID(0);
  ASSERT_TRUE(out.OpenDevice());
  TMidiInput in(*midi);
  std::size_t taken = 0;
  in.OnMidiInput = [&](TMidiInput* sender) {
    while (sender->PendingCount() != 0) taken += sender->TakeEvent() != nullptr;
  };
  in.OpenDevice();
  ASSERT_TRUE(in.IsOpen());
  in.StartInput();
  ASSERT_TRUE(keys.waitConnected(5s));
  if (velmaro::test::testServerIsPipeWire()) {
    // PipeWire shows a connection some cycles before it carries anything: probe until a note
    // comes through, and count from then on.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (taken == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the connection never carried a message";
      keys.send({0x90, 0, 1});
      velmaro::test::pumpUntil([&] { return taken != 0; }, 50ms);
    }
    ASSERT_TRUE(keys.waitUntilAllSent(5s));
    ASSERT_TRUE(keys.waitForCycles(3, 5s));
    QCoreApplication::processEvents();
    taken = 0;
  }

  // PipeWire 1.x carries system-exclusive data as UMP packets and loses the cycle of a message
  // of about 8,200 bytes or more (from about 9,000 its library crashes): a shorter one there.
  const std::size_t size = velmaro::test::loadedPipeWireMajor() >= 1 ? 8000 : 9000;
  const std::size_t chunks = (size + 4095) / 4096;  // our input hands it over in 4096-byte events
  std::vector<std::uint8_t> sysex(size, 0x11);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  // In bites a cycle can carry: PipeWire's JACK library silently drops what a cycle's MIDI buffer
  // cannot hold, and the long messages come in a cycle of their own.
  for (int i = 0; i < 200; ++i) {
    if (i % 50 == 0) {
      keys.send(sysex);
      ASSERT_TRUE(keys.waitUntilAllSent(5s));
    }
    keys.send({0x90, static_cast<std::uint8_t>(i % 128), 1});
    keys.send({0xF8});
    out.SendShortMessage(0xB0, 1, static_cast<std::uint8_t>(i % 128));
    if (i % 10 == 9) {
      ASSERT_TRUE(keys.waitUntilAllSent(5s));
    }
  }
  const std::size_t expected = 200 + 4 * chunks;
  if (!velmaro::test::pumpUntil([&] { return taken >= expected; })) {
    // A loaded PipeWire loses an event now and then between any two clients (see the README); the
    // path this test watches has run all the same once most of them came (198 of 208 at load 4).
    ASSERT_TRUE(velmaro::test::testServerIsPipeWire()) << taken << " of " << expected;
    EXPECT_GE(taken, expected * 9 / 10) << taken << " of " << expected;
  }
  // The messages queued for the grid go out one a tick: wait for a few of them at the peer.
  ASSERT_TRUE(korrin.waitForCount(3, 5s));
  EXPECT_GT(g_cycles.load(), 0);
  EXPECT_EQ(g_allocationsInCycle.load(), 0);
  // A note and a clock arrive together in most cycles: both are handed over by one doorbell.
  EXPECT_GT(g_cyclesThatWrote.load(), 0);
  EXPECT_EQ(g_mostWritesInACycle.load(), 1);
}

}  // namespace
