// The chosen devices are followed by name: one that goes is told once and waited for, one that
// comes back is opened again by itself, and the lists keep their entries where they were.
#include <algorithm>

#include "form_fixture.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "platform/tcheckbox.h"

namespace velmaro::test {
namespace {

class ReconnectForm : public FormTest {
 protected:
  // Both devices chosen and the transmitter on: "Korrin In" (output 0) and "Keys" (input 0).
  void StartPlaying() {
    Start();
    form->activeCheck->setChecked(true);
    ChooseOutput(0);
    ChooseInput(0);
    Ticks(2);
    ASSERT_EQ(midi.sent().size(), 2u);
  }
  void Announce() {
    midi.announce();
    Pump();
  }
  std::size_t LinesSaying(const std::string& text) const {
    const auto lines = LogLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
  }
};

TEST_F(ReconnectForm, DevicesThatGoAreToldOnceAndOpenedAgainWhenTheyComeBack) {
  StartPlaying();
  midi.setOutputDevices({"Synth"});
  midi.setInputDevices({"Pads"});
  Announce();
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"The MIDI device Korrin In is no longer connected."}));
  EXPECT_EQ(LinesSaying("[Keys] gone."), 1u);
  EXPECT_FALSE(form->midiOutput->IsOpen());
  EXPECT_FALSE(midi.inputOpen());

  // Nothing more is told while they stay away, on ticks or further announcements; the choices stay.
  const std::size_t sentBefore = midi.sent().size();
  Ticks(5);
  Announce();
  EXPECT_EQ(midi.sent().size(), sentBefore);
  EXPECT_EQ(errors.shown.size(), 1u);
  EXPECT_EQ(LinesSaying("[Keys] gone."), 1u);
  EXPECT_EQ(form->outCombo->ItemIndex(), 0);
  EXPECT_EQ(form->inCombo->ItemIndex(), 0);

  // They come back under the same names, numbered otherwise by the system now.
  midi.setOutputDevices({"Synth", "Korrin In"});
  midi.setInputDevices({"Pads", "Keys"});
  Announce();
  EXPECT_EQ(LinesSaying("[Korrin In] opened."), 2u);
  EXPECT_EQ(LinesSaying("[Keys] opened."), 2u);
  EXPECT_EQ(form->outCombo->count(), 2) << "no second entry of the same name";
  EXPECT_EQ(form->inCombo->count(), 2);
  EXPECT_EQ(form->outCombo->ItemIndex(), 0);
  EXPECT_EQ(form->inCombo->ItemIndex(), 0);

  Ticks(1);
  ASSERT_EQ(midi.sent().size(), sentBefore + 1) << "the very next tick reaches the device";
  EXPECT_EQ(midi.sent().back().device, 1);
  EXPECT_EQ(midi.inputDevice(), 1);
  ASSERT_TRUE(midi.inject({0x90, 50, 32}));
  Pump();
  EXPECT_EQ(form->state.bpm, 152.0f) << "the remote control works again";
  EXPECT_EQ(errors.shown.size(), 1u);
}

// The output's own report comes from the tick when the send fails before the system announces
// anything; the announcement then tells nothing more.
TEST_F(ReconnectForm, AFailedSendIsTheOneReportAndTheDeviceIsWaitedFor) {
  StartPlaying();
  midi.failSends("The MIDI device Korrin In is no longer connected");
  Ticks(5);
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"The MIDI device Korrin In is no longer connected."}));
  midi.stopFailingSends();
  midi.setOutputDevices({"Synth"});
  Announce();
  EXPECT_EQ(errors.shown.size(), 1u);
  EXPECT_TRUE(form->midiOutput->WaitingForDevice());

  midi.setOutputDevices({"Synth", "Korrin In"});
  Announce();
  EXPECT_EQ(LinesSaying("[Korrin In] opened."), 2u);
  const std::size_t sentBefore = midi.sent().size();
  Ticks(1);
  EXPECT_EQ(midi.sent().size(), sentBefore + 1);
}

// Both devices go and come back under their names before the program looks (a quick restart): the
// old connections reach nothing, so each loss is told once all the same, and both are opened again
// with no announcement of their own.
TEST_F(ReconnectForm, DevicesBackBeforeTheProgramLookedAreToldAndOpenedAgain) {
  StartPlaying();
  midi.replaceOpenPorts();
  ASSERT_FALSE(midi.inject({0x90, 50, 32})) << "the old input still hears the keyboard";
  Announce();
  EXPECT_EQ(errors.shown, (std::vector<std::string>{"The MIDI device Korrin In is no longer connected."}));
  EXPECT_EQ(LinesSaying("[Keys] gone."), 1u);
  EXPECT_EQ(LinesSaying("[Korrin In] opened."), 2u);
  EXPECT_EQ(LinesSaying("[Keys] opened."), 2u);

  const std::size_t sentBefore = midi.sent().size();
  Ticks(1);
  EXPECT_EQ(midi.sent().size(), sentBefore + 1) << "the next tick reaches the device";
  ASSERT_TRUE(midi.inject({0x90, 50, 32}));
  Pump();
  EXPECT_EQ(form->state.bpm, 152.0f) << "the remote control works again";
  Announce();
  EXPECT_EQ(errors.shown.size(), 1u);
  EXPECT_EQ(LinesSaying("[Keys] gone."), 1u);
}

// A device that is present again but refuses the open stays waited for, and is tried again at the
// next announcement; a choice of the performer's ends the wait.
TEST_F(ReconnectForm, ARefusedReopenIsTriedAgainAndAChoiceEndsTheWait) {
  StartPlaying();
  midi.setOutputDevices({"Synth"});
  midi.setInputDevices({"Pads"});
  Announce();
  ASSERT_EQ(errors.shown.size(), 1u);

  midi.setInputDevices({"Pads", "Keys"});
  midi.failNextOpen("busy");
  Announce();
  EXPECT_FALSE(midi.inputOpen());
  EXPECT_EQ(LinesSaying("[Keys] opened."), 1u) << "only the choice at the start";
  Announce();
  EXPECT_TRUE(midi.inputStarted());
  EXPECT_EQ(LinesSaying("[Keys] opened."), 2u);

  ChooseOutput(1);  // "Synth": the performer moved on
  EXPECT_FALSE(form->midiOutput->WaitingForDevice());
  midi.setOutputDevices({"Synth", "Korrin In"});
  Announce();
  EXPECT_EQ(LinesSaying("[Korrin In] opened."), 1u);
  EXPECT_EQ(form->midiOutput->ProductName(), "Synth");
  EXPECT_EQ(errors.shown.size(), 1u);
}

}  // namespace
}  // namespace velmaro::test
