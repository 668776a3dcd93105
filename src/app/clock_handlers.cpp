// Following the MIDI clock (F8) on the input: "calc from MIDI signal".
#include "app/main_window.h"
#include "core/clock_tempo.h"
#include "core/tempo_text.h"
#include "midi/TMidiInput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tedit.h"

using namespace velmaro;

void MainWindow::midiInputClock(QObject*) {
  // Every clock is timed where it arrived; the estimate runs whether or not the box is ticked, so
  // that ticking it follows a running clock at once.
  std::optional<double> estimate;
  std::int64_t arrivalNs = 0;
  while (midiInput->TakeClockTime(arrivalNs)) {
    if (const auto tempo = state.clockTempo.AddClock(arrivalNs)) estimate = tempo;
  }
  // While paused or correcting, bpm is not the performer's tempo and savedBpm will come back over
  // it: the first estimate after the busy state writes instead. A clock that has stopped brings no
  // estimate, so the tempo stays where it is.
  if (!estimate || !followClockCheck->isChecked() || state.busy) return;
  if (const auto tempo = FollowedTempo(*estimate, state.bpm, state.clockTempo.Uncertainty())) {
    // Like any tempo change: into the field, whose change handler sets bpm and resets the carry.
    BPMedit->setText(QString::fromStdString(TempoToText(*tempo, services_.decimalSeparator)));
    BPMeditChange(this);
  }
}
