// The performer's controls, the remote control and the preferences file, seen from the peers.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e_fixture.h"

namespace velmaro::e2e {
namespace {

// Index of the first value at or after `from` that satisfies `pred`, or -1.
template <typename Pred>
int Find(const std::vector<int>& v, std::size_t from, Pred pred) {
  for (std::size_t i = from; i < v.size(); ++i)
    if (pred(v[i])) return static_cast<int>(i);
  return -1;
}

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Controls : public EndToEnd {
 protected:
  void SetUp() override {
    korrin = std::make_unique<test::JackPeer>("korrin", test::JackPeer::kInput);
    keys = std::make_unique<test::JackPeer>("keys", test::JackPeer::kOutput);
  }
  std::unique_ptr<test::JackPeer> korrin, keys;
};

TEST_F(Controls, FineDelayAt120ShowsAsAShortRunOf110) {
  Launch();
  TypeTempo("120");
  ChooseFirst(kOutCombo);
  Click(kActiveCheck);
  ASSERT_TRUE(korrin->waitForCount(8, 5s));
  Click(kFineDelay);
  std::this_thread::sleep_for(600ms);
  const std::vector<int> v = Values(korrin->received());
  // 120 BPM sends 26 and 27 (117 and 121 BPM); 110 BPM sends 24 (109) and now and then 25 (113).
  const int start = Find(v, 0, [](int x) { return x <= 25; });
  ASSERT_GE(start, 0) << "no correction in the stream";
  const int end = Find(v, static_cast<std::size_t>(start), [](int x) { return x >= 26; });
  ASSERT_GT(end, start) << "the correction did not end";
  EXPECT_GE(end - start, 1);  // about 100 ms: two ticks, give or take one
  EXPECT_LE(end - start, 3);
  EXPECT_EQ(Find(v, static_cast<std::size_t>(end), [](int x) { return x <= 25; }), -1);
}

TEST_F(Controls, RemoteNotesAndBendReachTheStream) {
  Launch();
  ChooseFirst(kOutCombo);
  ChooseFirst(kInCombo);
  Click(kActiveCheck);
  ASSERT_TRUE(korrin->waitForCount(4, 5s));
  // Note 50 with velocity 32 raises by 2: 152 BPM, exactly value 35 every tick.
  keys->send({0x90, 50, 32});
  std::this_thread::sleep_for(400ms);
  const auto n = korrin->received().size();
  std::this_thread::sleep_for(300ms);
  std::vector<int> v = Values(korrin->received());
  ASSERT_GT(v.size(), n + 3);
  EXPECT_TRUE(std::all_of(v.begin() + static_cast<long>(n), v.end(), [](int x) { return x == 35; }));

  // A bend down to 0 on the input channel: -64 BPM for 100 ms, then 152 again.
  keys->send({0xE0, 0, 0});
  std::this_thread::sleep_for(600ms);
  v = Values(korrin->received());
  const int start = Find(v, n, [](int x) { return x < 30; });
  ASSERT_GE(start, 0) << "the bend correction did not show";
  const int end = Find(v, static_cast<std::size_t>(start), [](int x) { return x == 35; });
  EXPECT_GT(end, start);

  // A flood far past the 1024-event queue: the excess is dropped, the program goes on, and a
  // step sent afterwards still arrives.
  for (int i = 0; i < 5000; ++i) keys->send({0x90, 60, 1});
  ASSERT_TRUE(keys->waitUntilAllSent(10s));
  keys->send({0x90, 48, 16});  // down by 1: 151 BPM, values 34 and 35 alternate again
  std::this_thread::sleep_for(1500ms);
  v = Values(korrin->received());
  ASSERT_GE(v.size(), 6u);
  const std::vector<int> tail(v.end() - 4, v.end());
  EXPECT_NE(std::count(tail.begin(), tail.end(), 34), 0);
  EXPECT_FALSE(app->waitForExit(10ms));  // still running
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(Controls, PreferencesChoosePortsAndStartSendingAtOnceAndSaveWritesThemBack) {
  // transmitter on, output 0 channel 1, input 0 channel 1, no dump, 150.25 BPM, 100 ms
  const std::vector<std::uint8_t> record = {0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00,
                                            0x00, 0x40, 0x16, 0x43, 0x64, 0x00, 0x00, 0x00};
  WritePrefs(record);
  Launch();
  ASSERT_TRUE(korrin->waitForCount(8, 5s));
  const std::vector<int> v = Values(korrin->received());
  // 150.25: the carry pattern of the stored tempo, not the field's 150.
  EXPECT_EQ(std::vector<int>(v.begin(), v.begin() + 8), (std::vector<int>{34, 35, 34, 35, 34, 35, 35, 34}));

  std::filesystem::remove(folder.path() / "Velmaro.prefs");
  Click(kSaveDefaults);
  for (int i = 0; i < 50 && !std::filesystem::exists(folder.path() / "Velmaro.prefs"); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(ReadAll(folder.path() / "Velmaro.prefs"), record);
  EXPECT_EQ(app->close(10s), 0);
}

}  // namespace
}  // namespace velmaro::e2e
