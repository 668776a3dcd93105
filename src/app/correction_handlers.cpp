// Pause, the two fine corrections, the four beat delays and the end of a correction.
#include "app/form1.h"
#include "core/console_texts.h"
#include "core/corrections.h"
#include "platform/tbutton.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"

using namespace velmaro;

void TForm1::pauseButtonClick(QObject*) {
  if (pauseButton->Tag == 0) {
    // A correction start has just held the tempo; a plain pause holds it here.
    if (!state.held) {
      state.savedBpm = state.bpm;
      state.bpm = 0;
      state.held = true;
    }
    state.bpmCarry = 0;
    pauseButton->setText("CONT!");
  } else {
    state.bpmCarry = 0;
    pauseButton->setText("PAUSE");
    state.bpm = state.savedBpm;
    state.savedBpm = 0;
    state.held = false;
    // Ending a correction by hand ends its countdown too, so a stale countdown can never drop
    // the tempo to 0 behind a "PAUSE" caption later.
    Timer2->setEnabled(false);
  }
  pauseButton->Tag = 1 - pauseButton->Tag;
}

void TForm1::StartCorrection(float tempo, std::uint32_t duration) {
  state.savedBpm = state.bpm;
  state.held = true;  // also when bpm is 0: the correction then returns to 0
  state.bpm = tempo;
  Timer2->setInterval(duration);
  pauseButton->Tag = 0;
  pauseButton->Click();
  Timer2->setEnabled(true);
}

void TForm1::FineCorrection(double offset) {
  if (pauseButton->Tag != 0) {
    Log(kWaitForCorrectionLine);
    return;
  }
  StartCorrection(CorrectedTempo(state.bpm, offset), CorrectionDuration(delaySpin->Value()));
}

void TForm1::Button4Click(QObject*) {
  FineCorrection(-10);
}
void TForm1::Button5Click(QObject*) {
  FineCorrection(+20);
}

void TForm1::BeatDelay(int k, int d) {
  const velmaro::BeatDelay delay = ComputeBeatDelay(state.bpm, k, d);
  if (!delay.act) return;  // tempo 0, or a beat too long to count
  StartCorrection(delay.tempo, delay.duration);
}

void TForm1::Button3Click(QObject*) {
  BeatDelay(1, 2);
}
void TForm1::Button7Click(QObject*) {
  BeatDelay(2, 2);
}
void TForm1::Button8Click(QObject*) {
  BeatDelay(4, 2);
}
void TForm1::Button9Click(QObject*) {
  BeatDelay(4, 4);
}

void TForm1::Timer2Timer(QObject* Sender) {
  pauseButton->Tag = 1;
  pauseButtonClick(Sender);
  Timer2->setEnabled(false);
}
