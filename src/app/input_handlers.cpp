// The input port: the device list, the choice of a device, the channel and the remote control.
#include "app/main_window.h"
#include "core/console_lines.h"
#include "core/console_texts.h"
#include "core/corrections.h"
#include "midi/TMidiInput.h"
#include "midi/TMidiOutput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tspinedit.h"

using namespace velmaro;

void MainWindow::ListInputDevices() {
  Log(kInputListingLine);
  inCombo->clear();
  for (int i = 0; i < midiInput->DeviceCount(); ++i) {
    midiInput->setDeviceID(static_cast<std::uint16_t>(i));
    inCombo->addItem(QString::fromStdString(midiInput->ProductName()));
  }
  inCombo->setItemIndex(-1);
  midiInput->CloseDevice();
}

void MainWindow::inComboChange(QObject*) {
  midiInput->StopInput();
  midiInput->CloseDevice();
  // No entry chosen reads -1, which arrives as 65535 and is refused as an invalid device.
  midiInput->setDeviceID(static_cast<std::uint16_t>(inCombo->ItemIndex()));
  // Another device's clock runs on a time line of its own.
  state.clockTempo.Reset();
  midiInput->OpenDevice();
  Log(SelectionLine(midiInput->ProductName()));
  midiInput->StartInput();
}

void MainWindow::inChanSpinChange(QObject*) {
  state.inChannel = static_cast<std::uint8_t>(inChanSpin->Value());
}

void MainWindow::midiInputPending(QObject*) {
  // Takes the pending events, including those that arrive meanwhile, but no more than the queue
  // holds: under a flood that never ends the window thread must still get back to its ticks. What
  // arrived during the call has rung the input's doorbell again and gets a call of its own on a
  // later turn of the event loop; what a failure leaves pending waits for the next notification.
  for (std::size_t taken = 0; taken < MidiInputQueue::Capacity && midiInput->PendingCount() != 0; ++taken) {
    const std::unique_ptr<MidiEvent> event = midiInput->TakeEvent();  // released in every branch
    if (!event) break;
    const std::uint8_t s = event->StatusByte, d1 = event->DataByte1, d2 = event->DataByte2;
    // The channel is held within 1..16 while the performer types, like the output channel.
    const InputDecision decision =
        ClassifyInput(s, d1, d2, Channel(state.inChannel), state.busy, dumpCheck->isChecked());
    switch (decision.action) {
      case InputAction::StepDown:
      case InputAction::StepUp:
        StepTempo(decision.delta);
        break;
      case InputAction::Tap:
        tapButton->Click();
        break;
      case InputAction::NoteLine:
        LogInput(NoteLine(s, d1, d2));
        break;
      case InputAction::BendLine:
        LogInput(BendLine(d1, d2));
        break;
      case InputAction::BendCorrection:
        StartCorrection(CorrectedTempo(state.bpm, decision.bendChange),
                        CorrectionDuration(delaySpin->Value()));
        Log(BendCorrectionLine(decision.bendChange));
        break;
      case InputAction::DumpLine:
        LogInput(DumpLine(s, d1, d2));
        break;
      case InputAction::Ignore:
      case InputAction::Nothing:
        break;
    }
  }
}

void MainWindow::MidiPortsChanged() {
  // Existing entries keep their places (the performer's choice and stored indices refer to them);
  // a port that has gone stays listed until the next start, and one that comes back under its
  // old name is the entry it always was.
  for (const std::string& name : midiOutput->ListNewDevices())
    outCombo->addItem(QString::fromStdString(name));
  for (const std::string& name : midiInput->ListNewDevices()) inCombo->addItem(QString::fromStdString(name));

  // The chosen devices are followed by name: one that goes is told once, one that comes back is
  // opened again as on a choice. The input goes first: the output's report is an error dialog.
  // A device that went and came back before this ran is told gone now; its return needs no
  // announcement of its own: one more pass, after this one, opens it again.
  bool gone = false;
  const auto followAgain = [this] {
    QMetaObject::invokeMethod(
        this, [this] { RunHandler([&] { MidiPortsChanged(); }); }, Qt::QueuedConnection);
  };
  switch (midiInput->FollowDevice()) {
    case DeviceFollow::Gone:
      Log(GoneLine(midiInput->ProductName()));
      gone = true;
      break;
    case DeviceFollow::Back:
      // A device that was away runs its clock on a new time line.
      state.clockTempo.Reset();
      Log(SelectionLine(midiInput->ProductName()));
      midiInput->StartInput();
      break;
    case DeviceFollow::Unchanged:
      break;
  }
  std::string why;
  switch (midiOutput->FollowDevice(why)) {
    case DeviceFollow::Gone:
      followAgain();
      throw EMidiOutputError(why);
    case DeviceFollow::Back:
      Log(SelectionLine(midiOutput->ProductName()));
      break;
    case DeviceFollow::Unchanged:
      break;
  }
  if (gone) followAgain();
}
