// The input component against a real JACK server: a peer's messages reach OnMidiInput on the UI
// thread, whole, once and in order.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "event_pump.h"
#include "jack_fixture.h"
#include "midi/TMidiInput.h"
#include "support/jack_peer.h"

namespace {

using velmaro::test::JackMidiTest;
using velmaro::test::JackPeer;
using velmaro::test::pumpUntil;
using velmaro::test::testServerIsPipeWire;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A keyboard peer and our input opened and started on it; OnMidiInput collects every event.
class JackInputTest : public JackMidiTest {
 protected:
  void SetUp() override {
    JackMidiTest::SetUp();
    keys = std::make_unique<JackPeer>("keys", JackPeer::kOutput);
    waitListed({"keys:out"});
    in = std::make_unique<TMidiInput>(*midi);
    in->OpenDevice();
    ASSERT_TRUE(in->IsOpen());
    in->StartInput();
    if (testServerIsPipeWire()) {
      ASSERT_NO_FATAL_FAILURE(waitUntilTheConnectionCarries());
    }
  }
  // PipeWire shows a new connection in the graph (and so lets OpenDevice return) some cycles before
  // it carries anything: what the peer writes meanwhile is lost, with plain clients too (up to 84
  // cycles on a loaded machine). The tests here are about what arrives once it does, so the peer
  // first writes a probe until one comes through, and whatever probes come after it are let go.
  void waitUntilTheConnectionCarries() {
    const Bytes probe = {0x8F, 0, 0};
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (in->PendingCount() == 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the connection never carried a message";
      keys->send(probe);
      pumpUntil([&] { return in->PendingCount() != 0; }, 50ms);
    }
    ASSERT_TRUE(keys->waitUntilAllSent(5s));
    ASSERT_TRUE(keys->waitForCycles(3, 5s));
    QCoreApplication::processEvents();
    while (in->PendingCount() != 0) EXPECT_EQ(in->TakeEvent()->StatusByte, probe[0]);
  }
  void TearDown() override {
    in.reset();
    keys.reset();
    JackMidiTest::TearDown();
  }
  void collect() {
    in->OnMidiInput = [this](TMidiInput* sender) {
      EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
      while (sender->PendingCount() != 0) events.push_back(*sender->TakeEvent());
    };
  }
  std::vector<Bytes> shortMessages() const {
    std::vector<Bytes> out;
    for (const auto& e : events) out.push_back({e.StatusByte, e.DataByte1, e.DataByte2});
    return out;
  }

  std::unique_ptr<JackPeer> keys;
  std::unique_ptr<TMidiInput> in;
  std::vector<MidiEvent> events;
};

TEST_F(JackInputTest, MessagesReachOnMidiInputOnTheUiThreadInOrderWithoutClockOrSensing) {
  collect();
  const std::vector<Bytes> sent = {{0x90, 48, 16}, {0xF8},    {0x90, 50, 8}, {0xFE},        {0xE0, 0, 64},
                                   {0xF8},         {0xC2, 7}, {0xFA},        {0x80, 48, 64}};
  for (const auto& m : sent) keys->send(m);
  ASSERT_TRUE(pumpUntil([&] { return events.size() >= 6; })) << ::testing::PrintToString(shortMessages());
  ASSERT_TRUE(keys->waitUntilAllSent(5s));
  ASSERT_TRUE(keys->waitForCycles(2, 5s));
  QCoreApplication::processEvents();  // anything else that slipped through would show now
  EXPECT_EQ(shortMessages(),
            (std::vector<Bytes>{
                {0x90, 48, 16}, {0x90, 50, 8}, {0xE0, 0, 64}, {0xC2, 7, 0}, {0xFA, 0, 0}, {0x80, 48, 64}}));
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_LE(events[i - 1].Time, events[i].Time);
}

TEST_F(JackInputTest, SystemExclusiveArrivesAsOneEventPer4096Bytes) {
  collect();
  // PipeWire 1.x carries a system-exclusive message as UMP packets, a JACK event of 6 or 7 bytes
  // each; from about 8,200 bytes on it drops the whole cycle, and from about 9,000 on the
  // receiving client's library crashes in its data thread. So there the message is shorter: still
  // two events of ours, but not three.
  const std::size_t size = velmaro::test::loadedPipeWireMajor() >= 1 ? 8000 : 10000;
  const std::size_t chunks = (size + 4095) / 4096;
  Bytes sysex(size);
  for (std::size_t i = 0; i < sysex.size(); ++i) sysex[i] = static_cast<std::uint8_t>(i * 7 % 128);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  keys->send(sysex);
  keys->send({0x90, 60, 1});
  ASSERT_TRUE(pumpUntil([&] { return events.size() >= chunks + 1; }))
      << ::testing::PrintToString(shortMessages());
  std::vector<Bytes> expected(chunks, Bytes{0xF0, 0, 0});
  expected.push_back({0x90, 60, 1});
  EXPECT_EQ(shortMessages(), expected);
  Bytes joined;
  for (std::size_t i = 0; i < chunks; ++i)
    joined.insert(joined.end(), events[i].Sysex.begin(), events[i].Sysex.end());
  EXPECT_EQ(events[0].Sysex.size(), 4096u);
  EXPECT_EQ(events[chunks - 1].Sysex.size(), size - (chunks - 1) * 4096u);
  EXPECT_EQ(joined, sysex);
}

// A sender that goes wrong, each message its own JACK event: malformed short messages are dropped
// and never acted on, and the note after them still arrives.
TEST_F(JackInputTest, MalformedShortMessagesAreDropped) {
  collect();
  for (const Bytes& m :
       std::vector<Bytes>{{0x90, 0x32, 0xFF}, {0xE0, 0x00}, {0xB0, 0x80, 0x01}, {0x90, 50, 32}})
    keys->send(m);
  ASSERT_TRUE(pumpUntil([&] { return !events.empty(); }));
  ASSERT_TRUE(keys->waitUntilAllSent(5s));
  ASSERT_TRUE(keys->waitForCycles(2, 5s));
  QCoreApplication::processEvents();
  if (velmaro::test::loadedPipeWireMajor() >= 1) {
    // PipeWire 1.x repairs them on the way (it carries MIDI as UMP, data bytes cut to seven bits)
    // and drops the short bend itself: what reaches us is well formed, and passes.
    EXPECT_EQ(shortMessages(), (std::vector<Bytes>{{0x90, 50, 0x7F}, {0xB0, 0x00, 0x01}, {0x90, 50, 32}}));
  } else {
    EXPECT_EQ(shortMessages(), (std::vector<Bytes>{{0x90, 50, 32}}));
  }
}

// System-exclusive data that never gets its F7, each byte its own JACK event, and a note after
// it: what was collected arrives as one unfinished buffer, and the note is not lost.
TEST_F(JackInputTest, UnfinishedSystemExclusiveEndsAtTheNextStatusByte) {
  collect();
  for (const Bytes& m : std::vector<Bytes>{{0xF0}, {0x11}, {0x22}, {0x90, 50, 32}}) keys->send(m);
  // PipeWire 1.x drops the unfinished message on the way: only the note reaches us.
  const bool dropsIt = velmaro::test::loadedPipeWireMajor() >= 1;
  ASSERT_TRUE(pumpUntil([&] { return events.size() >= (dropsIt ? 1u : 2u); }))
      << ::testing::PrintToString(shortMessages());
  ASSERT_TRUE(keys->waitUntilAllSent(5s));
  ASSERT_TRUE(keys->waitForCycles(2, 5s));
  QCoreApplication::processEvents();
  if (dropsIt) {
    EXPECT_EQ(shortMessages(), (std::vector<Bytes>{{0x90, 50, 32}}));
    return;
  }
  EXPECT_EQ(shortMessages(), (std::vector<Bytes>{{0xF0, 0, 0}, {0x90, 50, 32}}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Sysex, (Bytes{0xF0, 0x11, 0x22}));
}

// Our own ports stay out of both lists, and so do those of another running copy of the program (its
// client is named as a server renames a second "Velmaro"), while another program whose name merely
// begins like ours is listed as any device is.
TEST_F(JackInputTest, OnlyOurOwnPortsAndAnotherCopysAreLeftOutOfTheLists) {
  JackPeer pad("VelmaroPad", JackPeer::kInput | JackPeer::kOutput);
  JackPeer copy("Velmaro-07", JackPeer::kInput | JackPeer::kOutput);
  JackPeer other("Velmaro-7b", JackPeer::kInput);
  waitListed({"VelmaroPad:in", "VelmaroPad:out", "Velmaro-7b:in"});
  auto defaultOut = midi->openOutput(-1);  // our unconnected output port: something to listen to
  ASSERT_NE(defaultOut, nullptr);
  auto out = midi->openOutput(0);  // connected to the pad
  ASSERT_NE(out, nullptr);
  // Our open input's port would be something to send to.
  EXPECT_EQ(midi->outputDevices(), (std::vector<std::string>{"VelmaroPad:in", "Velmaro-7b:in"}));
  EXPECT_EQ(midi->inputDevices(), (std::vector<std::string>{"keys:out", "VelmaroPad:out"}));
}

// The MIDI thread rings once a cycle, not once a message: a handler that takes one event a call is
// called once for a burst that arrived in one cycle, and the rest waits for it.
TEST_F(JackInputTest, ABurstInOneCycleWakesTheUiThreadOnce) {
  int calls = 0;
  in->OnMidiInput = [&](TMidiInput* sender) {
    ++calls;
    events.push_back(*sender->TakeEvent());
  };
  std::vector<Bytes> burst;
  for (std::uint8_t note = 0; note < 10; ++note) burst.push_back({0x90, note, 1});
  keys->sendAll(burst);
  ASSERT_TRUE(keys->waitUntilAllSent(5s));
  ASSERT_TRUE(keys->waitForCycles(2, 5s));
  ASSERT_TRUE(pumpUntil([&] { return calls >= 1; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(in->PendingCount(), 9);
  EXPECT_EQ(shortMessages(), (std::vector<Bytes>{{0x90, 0, 1}}));
}

// Without a handler the events wait: up to the queue's capacity, in order, and nothing while
// stopped; closing throws away whatever is still pending.
TEST_F(JackInputTest, TheQueueHoldsCapacityEventsAndClosingLosesThem) {
  // Each note numbered by its key and velocity; never velocity 0, which some servers turn into a
  // Note Off.
  const std::size_t sent = velmaro::MidiInputQueue::Capacity + 76;
  constexpr std::size_t kBite = 128;  // the capacity is a whole number of bites
  static_assert(velmaro::MidiInputQueue::Capacity % kBite == 0);
  auto note = [](std::size_t i) -> Bytes {
    return {0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(1 + (i >> 7))};
  };
  // A bite at a time, each queued together so that it goes out in one cycle. A loaded PipeWire now
  // and then loses a whole cycle's events between any two clients (a sender and a receiver out of
  // step by a cycle): there a bite that never came is sent again, as it is the same numbers in the
  // same order. A bite that came in part, or one lost on jackd, fails.
  for (std::size_t start = 0; start < sent; start += kBite) {
    std::vector<Bytes> bite;
    for (std::size_t i = start; i < std::min(sent, start + kBite); ++i) bite.push_back(note(i));
    const std::size_t before = in->PendingCount();
    const std::size_t target = std::min<std::size_t>(velmaro::MidiInputQueue::Capacity, before + bite.size());
    for (int attempt = 0;; ++attempt) {
      keys->sendAll(bite);
      ASSERT_TRUE(keys->waitUntilAllSent(5s));
      ASSERT_TRUE(keys->waitForCycles(3, 5s));  // our client has had the bite by now, or lost it
      if (pumpUntil([&] { return in->PendingCount() == target; }, 500ms)) break;
      ASSERT_EQ(in->PendingCount(), before) << "bite at " << start << " came in part";
      ASSERT_TRUE(testServerIsPipeWire()) << "bite at " << start << " lost";
      ASSERT_LT(attempt, 3) << "bite at " << start << " lost again and again";
    }
  }
  ASSERT_EQ(in->PendingCount(), velmaro::MidiInputQueue::Capacity);

  auto first = in->TakeEvent();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->DataByte1, 0);
  std::size_t expected = 1;
  while (in->PendingCount() > 10) {  // everything up to capacity arrived, in order
    auto event = in->TakeEvent();
    ASSERT_EQ(event->DataByte1 | ((event->DataByte2 - 1) << 7), static_cast<int>(expected++));
  }
  EXPECT_EQ(expected, velmaro::MidiInputQueue::Capacity - 10);

  in->StopInput();
  keys->send({0x90, 1, 1});
  ASSERT_TRUE(keys->waitUntilAllSent(5s));
  ASSERT_TRUE(keys->waitForCycles(2, 5s));
  QCoreApplication::processEvents();
  EXPECT_EQ(in->PendingCount(), 10) << "an event arrived while stopped";
  in->CloseDevice();
  EXPECT_EQ(in->PendingCount(), 0);
  EXPECT_EQ(in->TakeEvent(), nullptr);
  in->OpenDevice();
  ASSERT_TRUE(in->IsOpen());
  EXPECT_EQ(in->PendingCount(), 0);
}

// Clock stamps are the frames the clocks sit at, whenever the process thread happens to run: a
// clock placed every 1000 frames (120 BPM at 48 kHz) is stamped exactly 1000 frames apart, where
// the cycle's wake-up time would wander by up to a period. A peer whose cycle came late on a loaded
// machine writes that clock at the start of its next cycle, and a server may drop an event now and
// then (PipeWire at small quanta): so each stamp is matched with the frame its clock was written at.
TEST_F(JackInputTest, ClockIsStampedWithItsFrameAndNeverQueued) {
  std::vector<std::int64_t> stamps;
  in->OnClock = [&](TMidiInput* sender) {
    for (std::int64_t t; sender->TakeClockTime(t);) stamps.push_back(t);
  };
  collect();
  keys->playClock(120);
  // 50 clocks are a second of frames, which a loaded server may take many seconds of wall time to
  // run; what is ours, the stamps' way to this thread, has the usual bound once they are played.
  ASSERT_TRUE(pumpUntil([&] { return keys->clocksPlayed() >= 50; }, 60s));
  ASSERT_TRUE(pumpUntil([&] { return stamps.size() >= 50; }));
  keys->playClock(0);
  const std::vector<std::int64_t> written = keys->clockFrames();
  ASSERT_GE(written.size(), stamps.size());
  const double frameNs = 1e9 / 48000;
  std::size_t next = 1, onTheGrid = 0;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    // where the clock sits in frames after the first one, as stamped
    const double at = static_cast<double>(stamps[i] - stamps[0]) / frameNs;
    while (next < written.size() && static_cast<double>(written[next] - written[0]) < at - 0.5) ++next;
    ASSERT_LT(next, written.size()) << "stamp " << i << " lies after every clock written";
    EXPECT_NEAR(at, static_cast<double>(written[next] - written[0]), 1e-3) << "stamp " << i;
    if (written[next] - written[next - 1] == 1000) ++onTheGrid;
    ++next;
  }
  EXPECT_GE(onTheGrid, stamps.size() / 2) << "the peer hardly ever placed a clock on its grid";
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(in->PendingCount(), 0);
}

// Stopped, the input takes nothing (what arrives meanwhile is not kept for later); started again,
// it delivers from then on.
TEST_F(JackInputTest, StopInputStopsDeliveryUntilStartInput) {
  collect();
  keys->send({0x90, 60, 1});
  ASSERT_TRUE(pumpUntil([&] { return events.size() == 1; }));

  in->StopInput();
  keys->send({0x90, 61, 2});
  ASSERT_TRUE(keys->waitUntilAllSent(5s));
  ASSERT_TRUE(keys->waitForCycles(2, 5s));  // our client has had its cycle with the message
  QCoreApplication::processEvents();
  EXPECT_EQ(shortMessages(), (std::vector<Bytes>{{0x90, 60, 1}}));
  EXPECT_EQ(in->PendingCount(), 0);

  in->StartInput();
  keys->send({0x90, 62, 3});
  ASSERT_TRUE(pumpUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(shortMessages(), (std::vector<Bytes>{{0x90, 60, 1}, {0x90, 62, 3}}));
}

}  // namespace
