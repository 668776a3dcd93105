// The tempo field, its steps and the 50 ms transmitter tick.
#include "app/main_window.h"
#include "core/midi_message.h"
#include "core/tempo_text.h"
#include "core/tick.h"
#include "midi/TMidiOutput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tedit.h"
#include "platform/timer.h"

using namespace velmaro;

namespace {
// The field holds 8-bit text; the parser skips every byte it does not know, so UTF-8 is safe here.
std::string FieldText(const QLineEdit* edit) {
  return edit->text().toUtf8().toStdString();
}
}  // namespace

void MainWindow::BPMeditChange(QObject*) {
  state.bpm = ParseBpm(FieldText(BPMedit));
  // A refinement of the clock follower's own tempo keeps the carry (see midiInputClock).
  if (!followerRefining_) state.bpmCarry = 0;
  PublishProgram(!followerRefining_);
}

void MainWindow::PublishProgram(bool resetCarry) {
  if (startingUp_) return;  // FormCreate hands over the whole program at its end
  transmitter.publish(state.bpm, state.outChannel, tickTimer->Enabled(), resetCarry);
}

void MainWindow::StepTempo(double delta) {
  // The step starts from bpm, not from the field, and is written without a detour through float.
  const double stepped = static_cast<double>(state.bpm) + delta;
  BPMedit->setText(QString::fromStdString(TempoToText(stepped, services_.decimalSeparator)));
  BPMeditChange(this);
}

void MainWindow::stepDownButtonClick(QObject*) {
  StepTempo(-0.25);
}
void MainWindow::stepUpButtonClick(QObject*) {
  StepTempo(+0.25);
}

// Typed text counts only once the performer commits it: every keystroke on the way ("1", "13",
// "132" for 132.4) would otherwise reach Korrin as a tempo of its own. Text that is not one plain
// number changes nothing, and the field shows the running tempo's text again.
void MainWindow::CommitTypedTempo(QObject* Sender) {
  if (BPMedit->TypedPending() && !IsPlainTempoText(FieldText(BPMedit))) {
    BPMedit->RevertTyped();
    return;
  }
  BPMedit->AcceptTyped();
  BPMeditChange(Sender);
}

void MainWindow::BPMeditExit(QObject* Sender) {
  if (BPMedit->TypedPending()) CommitTypedTempo(Sender);
}

void MainWindow::BPMeditKeyDown(QObject* Sender, int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // With nothing typed, Enter re-reads the field and drops the carry, as it always did.
      CommitTypedTempo(Sender);
      break;
    case Qt::Key_Escape:
      BPMedit->RevertTyped();
      break;
    case Qt::Key_Up:
      StepTempo(+0.25);
      break;
    case Qt::Key_Down:
      StepTempo(-0.25);
      break;
    default:
      break;
  }
}

void MainWindow::FormMouseWheelUp(QObject*) {
  stepUpButton->Click();
}
void MainWindow::FormMouseWheelDown(QObject*) {
  stepDownButton->Click();
}

void MainWindow::activeCheckClick(QObject*) {
  tickTimer->setEnabled(activeCheck->isChecked());
  PublishProgram(false);
}

void MainWindow::tickTimerTimer(QObject*) {
  // Also while the device is away: its return is opened without holding up the next tick.
  midiOutput->NoteTick();
  if (midiOutput->MakesTicks()) {
    // The device makes the ticks at its own clock (a JACK port, in the server's cycle), so that
    // nothing that holds up this thread can cost one. Here they are only followed: the carry they
    // left, and whether the device is still there.
    if (const auto carry = transmitter.carry()) state.bpmCarry = *carry;
    try {
      midiOutput->CheckTicks();
    } catch (...) {
      midiOutput->LoseDevice();
      throw;
    }
    return;
  }
  const TickResult tick = Tick(state.bpm, state.bpmCarry);
  state.bpmCarry = tick.carry;
  if (!OutputReady()) return;
  // The channel is held within 1..16 while the performer types into its field.
  const ShortMessage message = ControlChange(Channel(state.outChannel), kTempoController, tick.value);
  try {
    midiOutput->SendShortMessage(message.status, message.data1, message.data2);
  } catch (...) {
    // The device went away under an open port: report it once (the error goes on to the dialog)
    // and count the output as not ready until the device comes back or the performer chooses one.
    midiOutput->LoseDevice();
    throw;
  }
}
