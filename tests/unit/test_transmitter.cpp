#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/tick.h"
#include "core/transmitter.h"

namespace velmaro {
namespace {

// The values a fresh carry gives at a steady tempo: what the ticking thread must send.
std::vector<int> TickValues(float bpm, float& carry, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) {
    const TickResult r = Tick(bpm, carry);
    carry = r.carry;
    values.push_back(r.value);
  }
  return values;
}

std::vector<int> TickAll(Transmitter& t, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) {
    const auto message = t.tick();
    if (!message) return values;
    values.push_back(message->data2);
  }
  return values;
}

TEST(Transmitter, TicksCarryTheRemainderUntilAChangeDropsIt) {
  Transmitter t;
  EXPECT_FALSE(t.tick()) << "off until a program says on";

  t.publish(150.25f, 1, true, true);
  float carry = 0;
  EXPECT_EQ(TickAll(t, 5), TickValues(150.25f, carry, 5));
  ASSERT_TRUE(t.carry());
  EXPECT_EQ(*t.carry(), carry);

  // A refinement keeps the carry: the sequence goes on from where it was.
  t.publish(150.5f, 1, true, false);
  EXPECT_EQ(*t.carry(), carry) << "kept across the publication";
  EXPECT_EQ(TickAll(t, 5), TickValues(150.5f, carry, 5));

  // A change by the performer drops it: the window sees no carry of the old tempo any more.
  t.publish(120, 1, true, true);
  EXPECT_FALSE(t.carry());
  carry = 0;
  EXPECT_EQ(TickAll(t, 8), TickValues(120, carry, 8));
  EXPECT_EQ(*t.carry(), carry);

  // Switching off and on again keeps the carry, as the window's own timer did.
  t.publish(120, 1, false, false);
  EXPECT_FALSE(t.tick());
  t.publish(120, 1, true, false);
  EXPECT_EQ(TickAll(t, 3), TickValues(120, carry, 3));
}

TEST(Transmitter, EachTickIsControllerOneOnThePublishedChannel) {
  struct Case {
    int channel;
    std::uint8_t status;
  };
  for (const Case c : {Case{1, 0xB0}, Case{10, 0xB9}, Case{16, 0xBF}, Case{0, 0xB0}, Case{17, 0xBF}}) {
    Transmitter t;
    t.publish(512, c.channel, true, true);
    const auto message = t.tick();
    ASSERT_TRUE(message);
    EXPECT_EQ(*message, (ShortMessage{c.status, 1, 127})) << "channel " << c.channel;
  }
}

TEST(Transmitter, TickedWithSaysWhenAProgramHasGoneOut) {
  Transmitter t;
  t.publish(140, 1, true, true);
  const std::uint32_t first = t.generation();
  EXPECT_FALSE(t.tickedWith(first));
  t.tick();
  EXPECT_TRUE(t.tickedWith(first));
  t.publish(150, 1, true, true);
  EXPECT_FALSE(t.tickedWith(t.generation()));
  EXPECT_TRUE(t.tickedWith(first)) << "an earlier program has gone out too";
  t.tick();
  EXPECT_TRUE(t.tickedWith(t.generation()));
  // The counter wraps; a program published long after still reads as not yet gone out.
  for (int i = 0; i < 40000; ++i) t.publish(150, 1, true, false);
  EXPECT_FALSE(t.tickedWith(t.generation()));
}

// The ticking thread never sees half of one program and half of another: tempo and channel are
// published together. 16 and 512 BPM sit on the scale (values 0 and 127, no carry).
TEST(Transmitter, ATickNeverMixesTwoPrograms) {
  Transmitter t;
  t.publish(16, 1, true, true);
  std::atomic<bool> stop{false};
  std::thread window([&] {
    for (int i = 0; i < 20000; ++i) t.publish(i % 2 ? 512 : 16, i % 2 ? 2 : 1, true, true);
    stop = true;
  });
  int mixed = 0;
  while (!stop) {
    const auto m = t.tick();
    if (m && !(*m == ShortMessage{0xB0, 1, 0} || *m == ShortMessage{0xB1, 1, 127})) ++mixed;
  }
  window.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace velmaro
