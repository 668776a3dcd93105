// "calc from MIDI signal": the tempo follows the MIDI clock on the input; and ports that appear
// after start go to the end of the device lists.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "form_fixture.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tedit.h"

namespace velmaro::test {
namespace {

class ClockForm : public FormTest {
 protected:
  void SetUp() override {
    Start();
    ChooseInput(0);
    ASSERT_TRUE(midi.inputStarted());
  }

  // Plays `beats` beats of clock at `bpm`, stamped as they would arrive, going on from the last
  // clock played. A beat's clocks at a time are queued before the event loop runs, so the stamps
  // alone tell the tempo.
  void Clock(double bpm, double beats) {
    const double period = 60e9 / (24 * bpm);
    for (int k = 1; k <= std::lround(beats * 24); ++k) {
      due_ += period;
      ASSERT_TRUE(midi.inject({0xF8}, std::llround(due_)));
      if (k % 24 == 0) Pump();
    }
    Pump();
  }
  void Silence(double seconds) { due_ += seconds * 1e9; }
  // One of the clock's transport messages, `afterPeriods` periods at `bpm` after the latest clock;
  // the next clock comes a period after that.
  void Transport(std::vector<std::uint8_t> message, double bpm, double afterPeriods) {
    due_ += afterPeriods * 60e9 / (24 * bpm);
    ASSERT_TRUE(midi.inject(std::move(message), std::llround(due_)));
    Pump();
  }

  std::string Field() const { return form->BPMedit->text().toStdString(); }

  double due_ = 5e9;
};

TEST_F(ClockForm, TickedTheTempoFollowsTheClockFromItsArrivalStamps) {
  Clock(120, 2);
  EXPECT_EQ(form->state.bpm, 150.0f) << "unticked, the clock is only listened to";
  EXPECT_EQ(Field(), "150.000");

  form->followClockCheck->setChecked(true);
  EXPECT_EQ(form->state.bpm, 150.0f) << "ticking alone writes nothing";
  Clock(120, 0.25);
  EXPECT_EQ(Field(), "120");
  EXPECT_EQ(form->state.bpm, 120.0f);

  Clock(132.4, 2);
  EXPECT_EQ(Field(), "132.4");
  EXPECT_EQ(form->state.bpm, 132.4f);
  // Nothing of the clock reaches the remote control or the dump.
  form->dumpCheck->setChecked(true);
  const auto lines = LogLines().size();
  Clock(132.4, 1);
  EXPECT_EQ(LogLines().size(), lines);
}

TEST_F(ClockForm, ASteadyClockLeavesTheCarryCarrying) {
  form->followClockCheck->setChecked(true);
  Clock(132.4, 2);
  ASSERT_EQ(form->state.bpm, 132.4f);
  form->state.bpmCarry = 2.75f;  // as the ticks leave it
  Clock(132.4, 4);
  Clock(132.404, 2);  // a move below a hundredth
  EXPECT_EQ(form->state.bpmCarry, 2.75f);
  // A drift of a few hundredths is refined into the field as the window slides: the carry stays,
  // the account of how far the tempos sent fall short of those wanted.
  Clock(132.45, 17);
  EXPECT_EQ(Field(), "132.45");
  EXPECT_EQ(form->state.bpmCarry, 2.75f);
  // A jump is a new tempo: the carry starts afresh.
  Clock(141, 2);
  EXPECT_EQ(Field(), "141");
  EXPECT_EQ(form->state.bpmCarry, 0.0f);
}

// The clock's own transport. At Stop the field holds, and Song Position while stopped does no harm.
// After Continue or Start the clock goes on from where the transport put it, and its first clock is
// never measured against the last one before the Stop: Continue puts the clocks half a period off
// their old grid, and the field stays; Start comes at another tempo right away, and half a beat of
// its clocks gives that tempo (measured across the Stop, the old clocks would hold it back).
TEST_F(ClockForm, StopHoldsTheTempoAndStartOrContinueFollowAfresh) {
  form->followClockCheck->setChecked(true);
  Clock(120, 4);
  ASSERT_EQ(Field(), "120");
  Transport({0xFC}, 120, 0.2);
  Transport({0xF2, 0x10, 0x00}, 120, 0.5);
  EXPECT_EQ(Field(), "120");
  Transport({0xFB}, 120, 0.8);
  for (int k = 0; k < 24 * 4; ++k) {
    Clock(120, 1.0 / 24);
    ASSERT_EQ(Field(), "120") << "clock " << k << " after Continue";
  }
  Transport({0xFC}, 120, 0.2);
  Transport({0xFA}, 90, 0.5);
  Clock(90, 11.0 / 24);
  EXPECT_EQ(Field(), "120") << "before half a beat of the new clocks";
  Clock(90, 1.0 / 24);
  EXPECT_EQ(Field(), "90");
}

TEST_F(ClockForm, WhileBusyTheClockWaitsAndTheNextEstimateAfterwardsWrites) {
  form->followClockCheck->setChecked(true);
  Clock(120, 2);
  form->pauseButton->Click();
  ASSERT_TRUE(form->state.busy);
  Clock(141, 3);
  EXPECT_EQ(form->state.bpm, 0.0f) << "a pause stays a pause";
  EXPECT_EQ(Field(), "120");
  form->pauseButton->Click();  // continue: the held tempo comes back ...
  EXPECT_EQ(form->state.bpm, 120.0f);
  Clock(141, 1.0 / 24);  // ... and the next clock's estimate replaces it
  EXPECT_EQ(Field(), "141");
  EXPECT_EQ(form->state.bpm, 141.0f);
}

TEST_F(ClockForm, AStoppedClockOrAnUntickedBoxLeavesTheTempo) {
  form->followClockCheck->setChecked(true);
  Clock(120, 2);
  Silence(10);
  Pump();
  EXPECT_EQ(form->state.bpm, 120.0f);
  // After the silence the first clocks say nothing; half a beat of them gives the new tempo, and
  // the silence itself never counts as one long clock period.
  Clock(90, 11.0 / 24);
  EXPECT_EQ(form->state.bpm, 120.0f);
  Clock(90, 1.0 / 24);
  EXPECT_EQ(form->state.bpm, 90.0f);

  form->followClockCheck->setChecked(false);
  EXPECT_EQ(form->state.bpm, 90.0f);
  Clock(141, 2);
  EXPECT_EQ(form->state.bpm, 90.0f);
  EXPECT_EQ(Field(), "90");
}

class DeviceListForm : public FormTest {};

TEST_F(DeviceListForm, PortsThatAppearAfterStartGoToTheEndOfTheirList) {
  Start();
  ChooseOutput(1);                                  // Synth
  midi.setOutputDevices({"Synth", "Korrin Late"});  // "Korrin In" gone, one new
  midi.setInputDevices({"Keys", "Pads", "Knobs"});
  EXPECT_EQ(form->outCombo->count(), 2) << "nothing changes before the system announces it";
  midi.announce();
  Pump();
  ASSERT_EQ(form->outCombo->count(), 3);
  EXPECT_EQ(form->outCombo->itemText(0), "Korrin In");  // gone, still listed until the next start
  EXPECT_EQ(form->outCombo->itemText(1), "Synth");
  EXPECT_EQ(form->outCombo->itemText(2), "Korrin Late");
  EXPECT_EQ(form->outCombo->ItemIndex(), 1) << "the performer's choice stays";
  ASSERT_EQ(form->inCombo->count(), 3);
  EXPECT_EQ(form->inCombo->itemText(2), "Knobs");
  EXPECT_EQ(form->inCombo->ItemIndex(), -1);

  midi.announce();  // announcements of nothing new add nothing
  Pump();
  EXPECT_EQ(form->outCombo->count(), 3);

  // The new port is chosen like any other and receives the tempo.
  form->activeCheck->setChecked(true);
  ChooseOutput(2);
  EXPECT_EQ(LogLines().back(), "[Korrin Late] opened.");
  Ticks(1);
  ASSERT_FALSE(midi.sent().empty());
  EXPECT_EQ(midi.sent().back().device, 1);  // the system's number of "Korrin Late" now
  ChooseInput(2);
  EXPECT_EQ(LogLines().back(), "[Knobs] opened.");
  EXPECT_EQ(midi.inputDevice(), 2);

  // The vanished one is refused as a device removed since start always was.
  ChooseOutput(0);
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"Invalid device ID."}));
  EXPECT_FALSE(form->midiOutput->IsOpen());
}

TEST_F(DeviceListForm, APortAnnouncedBeforeTheListingIsListedOnce) {
  midi.setOutputDevices({"Korrin In"});
  form = std::make_unique<MainWindow>(
      FormServices{midi, timers, clock, errors, [this] { return folder.path().toStdString(); }, separator});
  midi.setOutputDevices({"Korrin In", "Synth"});
  midi.announce();
  Pump();
  form->RunStartup();
  Pump();
  ASSERT_EQ(form->outCombo->count(), 2);
  EXPECT_EQ(form->outCombo->itemText(1), "Synth");
  EXPECT_EQ(form->outCombo->ItemIndex(), -1);
}

TEST_F(DeviceListForm, TheWindowStopsListeningWhenItGoes) {
  Start();
  EXPECT_TRUE(midi.hasPortListener());
  form.reset();
  EXPECT_FALSE(midi.hasPortListener());
}

}  // namespace
}  // namespace velmaro::test
