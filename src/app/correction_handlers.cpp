// Pause, the two fine corrections, the four beat delays and the end of a correction.
#include <chrono>
#include <thread>

#include "app/main_window.h"
#include "core/busy_state.h"
#include "core/console_texts.h"
#include "core/corrections.h"
#include "midi/TMidiOutput.h"
#include "platform/tbutton.h"
#include "platform/timer.h"
#include "platform/tspinedit.h"

using namespace velmaro;

BusyState MainWindow::CurrentBusyState() const {
  return {.busy = state.busy,
          .bpm = state.bpm,
          .savedBpm = state.savedBpm,
          .held = state.held,
          .bpmCarry = state.bpmCarry,
          .timerOn = correctionTimer->Enabled(),
          .timerInterval = correctionTimer->Interval()};
}

void MainWindow::ApplyBusyStep(const BusyStep& step) {
  const BusyState& s = step.state;
  state.bpm = s.bpm;
  state.savedBpm = s.savedBpm;
  state.held = s.held;
  state.bpmCarry = s.bpmCarry;
  state.busy = s.busy;
  PublishProgram(true);  // every step passes the pause button's, which drops the carry
  pauseButton->setText(QString::fromLatin1(step.caption.data(), static_cast<qsizetype>(step.caption.size())));
  // The interval first: set while counting to another value, it restarts the countdown; to the
  // same value it leaves the countdown alone.
  correctionTimer->setInterval(s.timerInterval);
  correctionTimer->setEnabled(s.timerOn);
}

void MainWindow::pauseButtonClick(QObject*) {
  ApplyBusyStep(PressPause(CurrentBusyState()));
}

void MainWindow::StartCorrection(float tempo, std::uint32_t duration) {
  ApplyBusyStep(velmaro::StartCorrection(CurrentBusyState(), tempo, duration));
}

void MainWindow::FineCorrection(double offset) {
  if (state.busy) {
    Log(kWaitForCorrectionLine);
    return;
  }
  StartCorrection(CorrectedTempo(state.bpm, offset), CorrectionDuration(delaySpin->Value()));
}

void MainWindow::slowDownButtonClick(QObject*) {
  FineCorrection(kSlowDownOffset);
}
void MainWindow::speedUpButtonClick(QObject*) {
  FineCorrection(kSpeedUpOffset);
}

void MainWindow::BeatDelay(const BeatDelayButton& button) {
  const velmaro::BeatDelay delay = ComputeBeatDelay(state.bpm, button.beats, button.tempoDivisor);
  if (!delay.act) return;  // tempo 0, or a beat too long to count
  StartCorrection(delay.tempo, delay.duration);
}

void MainWindow::halfBeatButtonClick(QObject*) {
  BeatDelay(kHalfBeatDelay);
}
void MainWindow::oneBeatButtonClick(QObject*) {
  BeatDelay(kOneBeatDelay);
}
void MainWindow::twoBeatsButtonClick(QObject*) {
  BeatDelay(kTwoBeatDelay);
}
void MainWindow::measureButtonClick(QObject*) {
  BeatDelay(kMeasureDelay);
}

void MainWindow::correctionTimerTimer(QObject*) {
  ApplyBusyStep(EndCorrection(CurrentBusyState()));
}

void MainWindow::FormClose(QObject* Sender) {
  // Korrin keeps playing at the last value it got. Closing in the middle of a pause or a
  // correction would leave it at 16 BPM or at the corrected tempo: the held tempo comes back first
  // and goes out once, and the window waits until it has left (a JACK output places it on its
  // grid, up to a tick later) before the device is closed.
  if (!state.busy) return;
  ApplyBusyStep(EndCorrection(CurrentBusyState()));
  if (!tickTimer->Enabled()) return;
  // A tick of the server's frames; a test server on a loaded machine runs its cycles slowly, so
  // the bound leaves room for many of them. The window is going: nothing else waits on this.
  constexpr auto kBound = std::chrono::milliseconds(1000);
  if (midiOutput->MakesTicks()) {
    // The device's own clock sends the held tempo at its next tick; the transmitter stops after it.
    const std::uint32_t generation = transmitter.generation();
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (!transmitter.tickedWith(generation) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tickTimer->setEnabled(false);
    PublishProgram(false);
    return;
  }
  tickTimer->setEnabled(false);
  PublishProgram(false);
  tickTimerTimer(Sender);
  midiOutput->WaitUntilSent(kBound);
}
