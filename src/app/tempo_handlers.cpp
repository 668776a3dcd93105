// The tempo field, its steps and the 50 ms transmitter tick.
#include "app/form1.h"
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

void TForm1::BPMeditChange(QObject*) {
  state.bpm = ParseBpm(FieldText(BPMedit));
  state.bpmCarry = 0;
}

void TForm1::StepTempo(double delta) {
  // The step starts from bpm, not from the field, and is written without a detour through float.
  const double stepped = static_cast<double>(state.bpm) + delta;
  BPMedit->setText(QString::fromStdString(TempoToText(stepped, services_.decimalSeparator)));
  BPMeditChange(this);
}

void TForm1::Button1Click(QObject*) {
  StepTempo(-0.25);
}
void TForm1::Button2Click(QObject*) {
  StepTempo(+0.25);
}

void TForm1::BPMeditKeyDown(QObject* Sender, int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      BPMeditChange(Sender);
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

void TForm1::FormMouseWheelUp(QObject*) {
  Button2->Click();
}
void TForm1::FormMouseWheelDown(QObject*) {
  Button1->Click();
}

void TForm1::activeCheckClick(QObject*) {
  Timer1->setEnabled(activeCheck->isChecked());
}

void TForm1::Timer1Timer(QObject*) {
  const TickResult tick = Tick(state.bpm, state.bpmCarry);
  state.bpmCarry = tick.carry;
  if (!OutputReady()) return;
  // The channel is held within 1..16 while the performer types into its field.
  const ShortMessage message = ControlChange(Channel(state.outChannel), kTempoController, tick.value);
  try {
    midiOut1->SendShortMessage(message.status, message.data1, message.data2);
  } catch (...) {
    // The device went away under an open port: report it once (the error goes on to the dialog)
    // and count the output as not ready until the performer chooses a device again.
    try {
      midiOut1->CloseDevice();
    } catch (...) {
    }
    throw;
  }
}
