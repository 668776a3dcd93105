// Our input callback path (filter, queue, wake-up) runs on JACK's process thread and must not
// allocate. Every operator new in this binary is counted while the calling thread is inside our
// sink; the tap around the sink switches the counting on and off. RtMidi's own work around the
// call is outside the bracket and not ours to judge.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "event_pump.h"
#include "midi/TMidiInput.h"
#include "midi_backends/jack_backend.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"
#include "support/tapped_midi_backend.h"

namespace {

thread_local bool t_inSink = false;
std::atomic<long> g_allocationsInSink{0};
std::atomic<long> g_sinkCalls{0};

void enterSink(const std::uint8_t*, std::size_t, void*) noexcept {
  g_sinkCalls.fetch_add(1);
  t_inSink = true;
}
void leaveSink(const std::uint8_t*, std::size_t, void*) noexcept {
  t_inSink = false;
}

}  // namespace

void* operator new(std::size_t size) {
  if (t_inSink) g_allocationsInSink.fetch_add(1);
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

TEST(InputCallbackPath, AllocatesNothingOnTheMidiThread) {
  JackServer server;
  JackPeer keys("keys", JackPeer::kOutput);
  velmaro::test::TappedMidiBackend midi(velmaro::makeJackMidiBackend(), &enterSink, &leaveSink, nullptr);
  TMidiInput in(midi);
  std::size_t taken = 0;
  in.OnMidiInput = [&](TMidiInput* sender) {
    while (sender->PendingCount() != 0) taken += sender->TakeEvent() != nullptr;
  };
  in.OpenDevice();
  ASSERT_TRUE(in.IsOpen());
  in.StartInput();

  std::vector<std::uint8_t> sysex(9000, 0x11);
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
    if (i % 10 == 9) {
      ASSERT_TRUE(keys.waitUntilAllSent(5s));
    }
  }
  ASSERT_TRUE(velmaro::test::pumpUntil([&] { return taken >= 200 + 4 * 3; })) << taken;
  EXPECT_GE(g_sinkCalls.load(), 400 + 4);
  EXPECT_EQ(g_allocationsInSink.load(), 0);
}

}  // namespace
