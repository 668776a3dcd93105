// The hand-over queue between the MIDI thread and the UI thread.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "midi/midi_input_queue.h"

namespace velmaro {
void PrintTo(const MidiInputQueue::Appended& a, std::ostream* os) {
  *os << "{queued " << a.queued << ", dropped " << a.dropped << "}";
}
}  // namespace velmaro

namespace {

using velmaro::MidiInputQueue;
using Appended = MidiInputQueue::Appended;
using Bytes = std::vector<std::uint8_t>;

Appended append(MidiInputQueue& queue, const Bytes& bytes, std::uint32_t time = 0) {
  return queue.append(bytes.data(), bytes.size(), time);
}

constexpr Appended kQueued{1, 0}, kDropped{0, 1}, kFiltered{0, 0};

std::vector<MidiEvent> takeAll(MidiInputQueue& queue) {
  std::vector<MidiEvent> events;
  MidiEvent event;
  while (queue.take(event)) events.push_back(event);
  return events;
}

TEST(MidiInputQueue, FillsEventsFromMessagesAndDropsClockSensingAndNonsense) {
  struct Case {
    Bytes message;
    bool queued;  // or filtered out, which is not a drop
    std::uint8_t status, data1, data2;
  };
  const Case cases[] = {
      {{0x90, 60, 100}, true, 0x90, 60, 100},  // note on
      {{0xC3, 7}, true, 0xC3, 7, 0},           // one data byte: the second reads 0
      {{0xFA}, true, 0xFA, 0, 0},              // start
      {{0xF8}, false, 0, 0, 0},                // timing clock
      {{0xFE}, false, 0, 0, 0},                // active sensing
      {{0x40, 0x40}, false, 0, 0, 0},          // no status byte
      {{}, false, 0, 0, 0},
      // Malformed: the system reports these invalid, and they are never acted on.
      {{0x90, 0x32, 0xFF}, false, 0, 0, 0},  // a data byte above 127
      {{0xB0, 0x80, 0x01}, false, 0, 0, 0},
      {{0xE0, 0x00}, false, 0, 0, 0},  // a pitch bend one byte short
      {{0x90}, false, 0, 0, 0},
      {{0xC0}, false, 0, 0, 0},
      {{0xF2, 0x01}, false, 0, 0, 0},  // song position wants two
      {{0xF7}, false, 0, 0, 0},        // the end of data that never began
      {{0xF2, 0x01, 0x02}, true, 0xF2, 1, 2},
      {{0xC0, 0x05, 0xFF}, true, 0xC0, 5, 0},  // one data byte needed; what follows is not part of it
  };
  for (const Case& c : cases) {
    MidiInputQueue queue;
    EXPECT_EQ(append(queue, c.message, 42), c.queued ? kQueued : kFiltered);
    const auto events = takeAll(queue);
    ASSERT_EQ(events.size(), c.queued ? 1u : 0u);
    if (!c.queued) continue;
    EXPECT_EQ(events[0].StatusByte, c.status);
    EXPECT_EQ(events[0].DataByte1, c.data1);
    EXPECT_EQ(events[0].DataByte2, c.data2);
    EXPECT_EQ(events[0].Time, 42u);
    EXPECT_TRUE(events[0].Sysex.empty());
  }
}

TEST(MidiInputQueue, HoldsExactlyCapacityEventsAndCountsTheRestAsDropped) {
  MidiInputQueue queue;
  for (std::size_t i = 0; i < MidiInputQueue::Capacity + 10; ++i) {
    const Appended appended = append(
        queue, {0x90, static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>((i >> 7) & 0x7F)});
    ASSERT_EQ(appended, i < MidiInputQueue::Capacity ? kQueued : kDropped) << i;
  }
  EXPECT_EQ(append(queue, {0xF8}), kFiltered);  // filtered, not dropped, even when full
  EXPECT_EQ(queue.pending(), MidiInputQueue::Capacity);
  const auto events = takeAll(queue);
  ASSERT_EQ(events.size(), MidiInputQueue::Capacity);
  for (std::size_t i = 0; i < events.size(); ++i) {  // the oldest first, the overflow lost
    ASSERT_EQ(events[i].DataByte1 | (events[i].DataByte2 << 7), static_cast<int>(i));
  }
  EXPECT_EQ(append(queue, {0x80, 1, 2}), kQueued);  // room again once taken
}

TEST(MidiInputQueue, SplitsSystemExclusiveIntoBuffersOfAtMost4096Bytes) {
  MidiInputQueue queue;
  Bytes sysex(10000);
  for (std::size_t i = 0; i < sysex.size(); ++i) sysex[i] = static_cast<std::uint8_t>(i % 127);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  EXPECT_EQ(append(queue, sysex), (Appended{3, 0}));
  const auto events = takeAll(queue);
  ASSERT_EQ(events.size(), 3u);
  Bytes joined;
  const std::size_t sizes[] = {4096, 4096, 1808};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].StatusByte, 0xF0);
    EXPECT_EQ(events[i].DataByte1, 0);
    EXPECT_EQ(events[i].DataByte2, 0);
    EXPECT_EQ(events[i].Sysex.size(), sizes[i]);
    joined.insert(joined.end(), events[i].Sysex.begin(), events[i].Sysex.end());
  }
  EXPECT_EQ(joined, sysex);
}

// What reaches the queue when system-exclusive data arrives in pieces, one message per call.
struct SysexCase {
  const char* what;
  std::vector<Bytes> messages;
  std::vector<Bytes> events;  // a short message as its three bytes, a buffer as its data
};

Bytes Shown(const MidiEvent& e) {
  return e.StatusByte == 0xF0 ? e.Sysex : Bytes{e.StatusByte, e.DataByte1, e.DataByte2};
}

TEST(MidiInputQueue, SystemExclusiveDataEndsAtItsF7OrAtTheNextStatusByte) {
  const SysexCase cases[] = {
      {"an unfinished message ended by a note: both delivered",
       {{0xF0, 0x11, 0x22}, {0x90, 50, 64}, {0x90, 48, 16}},
       {{0xF0, 0x11, 0x22}, {0x90, 50, 64}, {0x90, 48, 16}}},
      {"the same within one message",
       {{0xF0, 0x11, 0x22, 0x90, 50, 64}},
       {{0xF0, 0x11, 0x22}, {0x90, 50, 64}}},
      {"pieces up to the F7 make one buffer",
       {{0xF0, 0x11}, {0x22, 0x33}, {0x44, 0xF7}, {0x90, 50, 64}},
       {{0xF0, 0x11, 0x22, 0x33, 0x44, 0xF7}, {0x90, 50, 64}}},
      {"a new F0 ends the one before",
       {{0xF0, 0x01}, {0xF0, 0x02, 0xF7}},
       {{0xF0, 0x01}, {0xF0, 0x02, 0xF7}}},
      {"real-time bytes inside: clock dropped, start delivered in its place",
       {{0xF0, 0x01, 0xF8, 0x02}, {0xFA}, {0x03, 0xF7}},
       {{0xF0, 0x01, 0x02}, {0xFA, 0, 0}, {0x03, 0xF7}}},
      {"a malformed message ends the data and is dropped itself",
       {{0xF0, 0x01}, {0xE0, 0x00}, {0x90, 50, 1}},
       {{0xF0, 0x01}, {0x90, 50, 1}}},
      {"data bytes after the end belong to nothing", {{0xF0, 0xF7}, {0x11, 0x22}, {0xF7}}, {{0xF0, 0xF7}}},
  };
  for (const SysexCase& c : cases) {
    SCOPED_TRACE(c.what);
    MidiInputQueue queue;
    std::size_t queued = 0;
    for (const Bytes& m : c.messages) {
      const Appended appended = append(queue, m);
      EXPECT_EQ(appended.dropped, 0u);
      queued += appended.queued;
    }
    std::vector<Bytes> got;
    for (const MidiEvent& e : takeAll(queue)) got.push_back(Shown(e));
    EXPECT_EQ(got, c.events);
    EXPECT_EQ(queued, c.events.size());  // one wake-up per event
  }
}

TEST(MidiInputQueue, ClearForgetsUnfinishedSystemExclusiveData) {
  MidiInputQueue queue;
  append(queue, {0xF0, 0x01, 0x02});
  queue.clear();
  EXPECT_EQ(append(queue, {0x03, 0xF7}), kFiltered);  // continues nothing
  EXPECT_EQ(append(queue, {0x90, 50, 1}), kQueued);
  const auto events = takeAll(queue);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].StatusByte, 0x90);
}

TEST(MidiInputQueue, SysexPoolRunsDryAtSixteenBuffersAndRefillsAsEventsAreTaken) {
  MidiInputQueue queue;
  const Bytes sysex = {0xF0, 0x7E, 0x01, 0xF7};
  for (std::size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(append(queue, sysex), i < MidiInputQueue::SysexBufferCount ? kQueued : kDropped) << i;
  }
  EXPECT_EQ(queue.pending(), MidiInputQueue::SysexBufferCount);
  EXPECT_EQ(append(queue, {0x90, 1, 1}), kQueued);  // short messages need no buffer

  MidiEvent event;
  ASSERT_TRUE(queue.take(event));
  EXPECT_EQ(event.Sysex, sysex);
  EXPECT_EQ(append(queue, sysex), kQueued);  // the buffer taken is free again
  EXPECT_EQ(append(queue, sysex), kDropped);

  // A long message that finds fewer buffers than it needs keeps its first chunks and counts the rest.
  ASSERT_TRUE(queue.take(event));
  Bytes longSysex(2 * MidiInputQueue::SysexBufferSize + 1, 0x01);
  longSysex.front() = 0xF0;
  longSysex.back() = 0xF7;
  EXPECT_EQ(append(queue, longSysex), (Appended{1, 2}));
}

TEST(MidiInputQueue, ClearDiscardsPendingEventsAndGivesBuffersBack) {
  MidiInputQueue queue;
  for (std::size_t i = 0; i < MidiInputQueue::SysexBufferCount; ++i) append(queue, {0xF0, 1, 0xF7});
  append(queue, {0x90, 1, 1});
  queue.clear();
  EXPECT_EQ(queue.pending(), 0u);
  MidiEvent event;
  EXPECT_FALSE(queue.take(event));
  for (std::size_t i = 0; i < MidiInputQueue::SysexBufferCount; ++i) {
    EXPECT_EQ(append(queue, {0xF0, 2, 0xF7}), kQueued) << i;
  }
}

// One producer thread, one consumer thread, every message handed over whole, once, in order. The
// producer retries while the queue is full so that nothing is lost; every 64th message is a
// system-exclusive one so the buffer pool changes hands too. Run under ThreadSanitizer as well.
TEST(MidiInputQueue, TwoThreadsHandOverEveryEventWholeOnceAndInOrder) {
  constexpr std::uint32_t kMessages = 200'000;
  MidiInputQueue queue;
  std::thread producer([&] {
    for (std::uint32_t i = 0; i < kMessages; ++i) {
      const std::uint8_t lo = i & 0x7F, hi = (i >> 7) & 0x7F;
      const Bytes message = i % 64 == 0 ? Bytes{0xF0, lo, hi, 0xF7} : Bytes{0x90, lo, hi};
      while (append(queue, message, i).queued == 0) std::this_thread::yield();
    }
  });
  std::uint32_t next = 0;
  MidiEvent event;
  while (next < kMessages) {
    if (!queue.take(event)) {
      std::this_thread::yield();
      continue;
    }
    const std::uint8_t lo = next & 0x7F, hi = (next >> 7) & 0x7F;
    ASSERT_EQ(event.Time, next);
    if (next % 64 == 0) {
      ASSERT_EQ(event.StatusByte, 0xF0);
      ASSERT_EQ(event.Sysex, (Bytes{0xF0, lo, hi, 0xF7}));
    } else {
      ASSERT_EQ(event.StatusByte, 0x90);
      ASSERT_EQ(event.DataByte1, lo);
      ASSERT_EQ(event.DataByte2, hi);
    }
    ++next;
  }
  producer.join();
  EXPECT_EQ(queue.pending(), 0u);
}

}  // namespace
