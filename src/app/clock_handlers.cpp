// Following the MIDI clock (F8) on the input: "calc from MIDI signal".
#include <QLoggingCategory>

#include "app/main_window.h"
#include "core/clock_tempo.h"
#include "core/tempo_text.h"
#include "midi/TMidiInput.h"
#include "platform/tbutton.h"
#include "platform/tcheckbox.h"
#include "platform/tedit.h"

using namespace velmaro;

namespace {
// Each tempo the follower writes into the field, off by default:
// QT_LOGGING_RULES="velmaro.follow.info=true" shows how often the field is rewritten (at the time of the
// clock whose estimate it was, on the input's time line), and which writes keep the carried remainder.
Q_LOGGING_CATEGORY(lcFollow, "velmaro.follow", QtWarningMsg)
}  // namespace

void MainWindow::midiInputClock(QObject*) {
  // Every clock is timed where it arrived; the estimate runs whether or not the box is ticked, so
  // that ticking it follows a running clock at once.
  std::optional<double> estimate;
  std::int64_t arrivalNs = 0;
  bool afterTransport = false;
  while (midiInput->TakeClockTime(arrivalNs, afterTransport)) {
    // After the clock's Stop, Start or Continue the clock goes on from where the transport put it:
    // its first clock is never measured against the last one before.
    if (afterTransport) state.clockTempo.Restart();
    if (const auto tempo = state.clockTempo.AddClock(arrivalNs)) estimate = tempo;
  }
  // While paused or correcting, bpm is not the performer's tempo and savedBpm will come back over
  // it: the first estimate after the busy state writes instead. A clock that has stopped brings no
  // estimate, so the tempo stays where it is.
  if (!estimate || !followClockCheck->isChecked() || state.busy) return;
  if (const auto write = state.clockTempo.Decide(*estimate, state.bpm)) {
    // Into the field, whose change handler sets bpm and drops the carry. A refinement of the
    // follower's own tempo keeps the carry: it is how far the tempos sent fall short of those
    // wanted, still valid after a move of a few hundredths, and dropping it at every refinement
    // would pull the tempo sent below the clock's.
    followerRefining_ = write->keepCarry;
    const std::string text = TempoToText(write->bpm, services_.decimalSeparator);
    qCInfo(lcFollow, "%s at %.3f s%s", text.c_str(), static_cast<double>(arrivalNs) / 1e9,
           write->keepCarry ? ", refining" : "");
    BPMedit->setText(QString::fromStdString(text));
    BPMeditChange(this);
    followerRefining_ = false;
  }
}
