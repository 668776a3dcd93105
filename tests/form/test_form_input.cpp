// The remote control: MIDI input queued as the system's thread queues it, dispatched by the event loop.
#include <cstdint>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "midi/TMidiInput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tedit.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"

namespace velmaro::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

class InputForm : public FormTest {
 protected:
  void SetUp() override {
    Start();
    ChooseInput(0);
    ASSERT_TRUE(midi.inputStarted());
  }

  // Queues every message before the event loop runs, so that one call of the handler takes them all.
  void Receive(const std::vector<Bytes>& messages) {
    for (const Bytes& m : messages) ASSERT_TRUE(midi.inject(m));
    Pump();
  }
  // The console lines written since Mark().
  void Mark() { mark_ = LogLines().size(); }
  Lines NewLines() const {
    const Lines all = LogLines();
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(mark_), all.end());
  }

  std::size_t mark_ = 0;
};

TEST_F(InputForm, EachEventStepsReportsOrDumpsAsItsKindAndChannelSay) {
  struct Case {
    const char* name;
    int channel;
    bool dump;
    Bytes message;
    const char* field;  // the tempo field afterwards ("150.000": untouched)
    Lines lines;
  };
  // One row for each way an event can go; the unit tables hold the examples of each.
  const Case cases[] = {
      {"step down 1", 1, false, {0x90, 48, 16}, "149", {}},
      {"step up 0.5", 1, true, {0x90, 50, 8}, "150.5", {}},
      {"other note on 3", 3, false, {0x92, 60, 100}, "150.000", {"146 = NOTE #60, vol=100"}},
      {"note 48 on 3 while listening to 1", 1, true, {0x92, 48, 16}, "150.000", {"144 [chn 3] = 48, 16"}},
      {"note 48 on 3 without dump", 1, false, {0x92, 48, 16}, "150.000", {}},
      {"fine bend on 5", 5, false, {0xE4, 5, 64}, "150.000", {"224:5 = 64"}},
      {"timing clock never arrives", 1, true, {0xF8}, "150.000", {}},
      {"velocity 0, note 48", 1, true, {0x90, 48, 0}, "150.000", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    form->BPMedit->setText(QString("150.000"));
    form->inChanSpin->setValue(c.channel);
    ASSERT_EQ(form->state.inChannel, c.channel);
    form->dumpCheck->setChecked(c.dump);
    form->state.bpmCarry = 9;
    Mark();
    Receive({c.message});
    EXPECT_EQ(form->BPMedit->text().toStdString(), c.field);
    EXPECT_EQ(form->state.bpm, form->BPMedit->text().toFloat());
    EXPECT_EQ(form->state.bpmCarry, QString(c.field) == "150.000" ? 9.0f : 0.0f);
    EXPECT_EQ(NewLines(), c.lines);
    EXPECT_FALSE(form->state.busy);
  }
  EXPECT_TRUE(errors.shown.empty());
}

TEST_F(InputForm, ABendWithoutFinePartStartsACorrectionByItsOffset) {
  struct Case {
    std::uint8_t high;
    float during;
    const char* line;
  };
  const Case cases[] = {
      {64, 150, "BPM skip/stop 0"}, {0, 86, "BPM skip/stop -64"}, {127, 213, "BPM skip/stop 63"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Mark();
    Receive({{0xE0, 0, c.high}});
    EXPECT_EQ(NewLines(), Lines{c.line});
    EXPECT_EQ(form->state.bpm, c.during);
    EXPECT_EQ(form->state.savedBpm, 150.0f);
    EXPECT_EQ(form->pauseButton->text(), "CONT!");
    EXPECT_EQ(form->BPMedit->text(), "150.000");

    // Busy: further bends do nothing at all, not even a line.
    Receive({{0xE0, 0, 100}});
    EXPECT_EQ(NewLines(), Lines{c.line});
    EXPECT_EQ(form->state.bpm, c.during);

    timers.advance(100);
    EXPECT_EQ(form->state.bpm, 150.0f);
    EXPECT_FALSE(form->state.busy);
  }

  // A pause makes the state busy as well.
  form->pauseButton->Click();
  Mark();
  Receive({{0xE0, 0, 0}});
  EXPECT_TRUE(NewLines().empty());
  EXPECT_EQ(form->state.bpm, 0.0f);
  EXPECT_EQ(form->state.savedBpm, 150.0f);
}

TEST_F(InputForm, ABendAtTempoZeroReturnsToZero) {
  form->BPMedit->setText(QString("0"));
  Receive({{0xE0, 0, 74}});
  EXPECT_EQ(form->state.bpm, 10.0f);
  timers.advance(100);
  EXPECT_EQ(form->state.bpm, 0.0f);
  EXPECT_EQ(form->pauseButton->text(), "PAUSE");
}

TEST_F(InputForm, ABurstIsTakenInOneCallEachEventSeeingTheLastOnesEffect) {
  Receive({{0x90, 50, 16}, {0x90, 50, 16}, {0x90, 48, 8}});
  EXPECT_EQ(form->BPMedit->text(), "151.5");
  EXPECT_EQ(form->state.bpm, 151.5f);

  Mark();
  Receive({{0xE0, 0, 0}, {0xE0, 0, 127}, {0xE0, 0, 64}, {0x90, 50, 16}});
  EXPECT_EQ(NewLines(), Lines{"BPM skip/stop -64"});
  // The step after the bend acts on the corrected tempo; the end of the correction drops it.
  EXPECT_EQ(form->state.bpm, 88.5f);
  timers.advance(100);
  EXPECT_EQ(form->state.bpm, 151.5f);
}

TEST_F(InputForm, Note49TapsAndABurstOfTapsInOneMillisecondSetsNothing) {
  Receive({{0x90, 49, 1}});
  clock.advance(500);
  Receive({{0x90, 49, 127}});
  clock.advance(500);
  Receive({{0x90, 49, 64}});
  EXPECT_EQ(form->BPMedit->text(), "120");
  EXPECT_EQ(LogLines().back(), "tap");

  clock.advance(5000);
  Receive({{0x90, 49, 64}, {0x90, 49, 64}, {0x90, 49, 64}});
  EXPECT_EQ(form->BPMedit->text(), "120");
  clock.advance(500);
  Receive({{0x90, 49, 64}});
  EXPECT_EQ(form->BPMedit->text(), "240");
  EXPECT_TRUE(errors.shown.empty());
}

TEST_F(InputForm, AHalfTypedChannelIsHeldWithinOneToSixteen) {
  form->dumpCheck->setChecked(true);
  form->inChanSpin->setText("0");
  EXPECT_EQ(form->state.inChannel, 0);
  Receive({{0x90, 50, 16}});
  EXPECT_EQ(form->state.bpm, 151.0f);

  form->inChanSpin->setText("17");
  Mark();
  Receive({{0xA0, 48, 16}, {0xF0, 0x7E, 0xF7}, {0x9F, 50, 16}});
  EXPECT_EQ(form->state.bpm, 152.0f);
  EXPECT_EQ(NewLines(), (Lines{"160 [chn 1] = 48, 16", "240 [chn 1] = 0, 0"}));
}

TEST_F(InputForm, ChoosingADeviceReopensItAndLosesWhatWasPending) {
  EXPECT_EQ(LogLines().back(), "[Keys] opened.");
  EXPECT_EQ(midi.inputDevice(), 0);
  ASSERT_TRUE(midi.inject({0x90, 50, 16}));
  ChooseInput(1);
  EXPECT_EQ(LogLines().back(), "[Pads] opened.");
  EXPECT_EQ(midi.inputDevice(), 1);
  EXPECT_TRUE(midi.inputStarted());
  Pump();
  EXPECT_EQ(form->state.bpm, 150.0f);
  Receive({{0x90, 50, 16}});
  EXPECT_EQ(form->state.bpm, 151.0f);
}

TEST_F(InputForm, ChoosingNoEntryClosesTheInputAndShowsInvalidDevice) {
  Mark();
  form->inCombo->setItemIndex(-1);
  form->RunHandler([&] { form->inComboChange(form->inCombo); });
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"Invalid device ID."}));
  EXPECT_FALSE(midi.inputOpen());
  EXPECT_FALSE(form->midiInput->IsOpen());
  EXPECT_TRUE(NewLines().empty());
  EXPECT_FALSE(midi.inject({0x90, 50, 16}));
}

// A dump flood: the console never takes more than 50 lines a turn of its timer (50 ms), whatever
// comes; what it cannot show is counted in its place, and what it shows stays in order.
TEST_F(InputForm, ADumpFloodShowsFiftyLinesATurnInOrderAndCountsTheRest) {
  form->dumpCheck->setChecked(true);
  form->Log("before");
  timers.advance(50);  // a fresh turn
  Mark();
  constexpr int kMessages = 3000;
  for (int i = 0; i < kMessages; ++i) {
    // Control Changes numbered by their data bytes; the queue holds 1024, so in three bursts.
    ASSERT_TRUE(midi.inject({0xB0, static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(i / 128)}));
    if (i % 1000 == 999) Pump();
  }
  form->Log("after");
  EXPECT_EQ(NewLines().size(), 50u);
  for (int turn = 0; turn < 100 && form->ConsoleLinesWaiting() > 0; ++turn) {
    const std::size_t shown = NewLines().size();
    timers.advance(50);
    EXPECT_LE(NewLines().size() - shown, 50u);
  }
  ASSERT_EQ(form->ConsoleLinesWaiting(), 0u);

  // Every message is shown or counted, in order, and the program's own line comes last.
  const Lines lines = NewLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "after");
  int next = 0, counted = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("... ", 0) == 0) {
      const int n = std::stoi(line.substr(4));
      EXPECT_EQ(line, "... " + std::to_string(n) + " more");
      next += n;
      counted += n;
      continue;
    }
    EXPECT_EQ(line, "176 [chn 1] = " + std::to_string(next % 128) + ", " + std::to_string(next / 128));
    ++next;
  }
  EXPECT_EQ(next, kMessages);
  EXPECT_GT(counted, 0);
  EXPECT_LT(lines.size(), 300u);
}

}  // namespace
}  // namespace velmaro::test
