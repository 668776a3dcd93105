// Pause, the two fine corrections, the four beat delays and the end of a correction.
#include "app/form1.h"
#include "core/busy_state.h"
#include "core/console_texts.h"
#include "core/corrections.h"
#include "platform/tbutton.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"

using namespace velmaro;

BusyState TForm1::CurrentBusyState() const {
  return {.busy = state.busy,
          .bpm = state.bpm,
          .savedBpm = state.savedBpm,
          .held = state.held,
          .bpmCarry = state.bpmCarry,
          .timerOn = Timer2->Enabled(),
          .timerInterval = Timer2->Interval()};
}

void TForm1::ApplyBusyStep(const BusyStep& step) {
  const BusyState& s = step.state;
  state.bpm = s.bpm;
  state.savedBpm = s.savedBpm;
  state.held = s.held;
  state.bpmCarry = s.bpmCarry;
  state.busy = s.busy;
  pauseButton->setText(QString::fromLatin1(step.caption.data(), static_cast<qsizetype>(step.caption.size())));
  // The interval first: set while counting to another value, it restarts the countdown; to the
  // same value it leaves the countdown alone.
  Timer2->setInterval(s.timerInterval);
  Timer2->setEnabled(s.timerOn);
}

void TForm1::pauseButtonClick(QObject*) {
  ApplyBusyStep(PressPause(CurrentBusyState()));
}

void TForm1::StartCorrection(float tempo, std::uint32_t duration) {
  ApplyBusyStep(velmaro::StartCorrection(CurrentBusyState(), tempo, duration));
}

void TForm1::FineCorrection(double offset) {
  if (state.busy) {
    Log(kWaitForCorrectionLine);
    return;
  }
  StartCorrection(CorrectedTempo(state.bpm, offset), CorrectionDuration(delaySpin->Value()));
}

void TForm1::Button4Click(QObject*) {
  FineCorrection(kFineDelayOffset);
}
void TForm1::Button5Click(QObject*) {
  FineCorrection(kSkipOffset);
}

void TForm1::BeatDelay(const BeatDelayButton& button) {
  const velmaro::BeatDelay delay = ComputeBeatDelay(state.bpm, button.k, button.d);
  if (!delay.act) return;  // tempo 0, or a beat too long to count
  StartCorrection(delay.tempo, delay.duration);
}

void TForm1::Button3Click(QObject*) {
  BeatDelay(kHalfBeatDelay);
}
void TForm1::Button7Click(QObject*) {
  BeatDelay(kOneBeatDelay);
}
void TForm1::Button8Click(QObject*) {
  BeatDelay(kTwoBeatDelay);
}
void TForm1::Button9Click(QObject*) {
  BeatDelay(kThreeBeatDelay);
}

void TForm1::Timer2Timer(QObject*) {
  ApplyBusyStep(EndCorrection(CurrentBusyState()));
}
