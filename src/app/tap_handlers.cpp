// Tap tempo: three taps less than 1.5 s apart set the tempo field.
#include "app/main_window.h"
#include "core/console_texts.h"
#include "core/tempo_text.h"
#include "platform/clock.h"
#include "platform/tbutton.h"
#include "platform/tedit.h"

using namespace velmaro;

void MainWindow::tapButtonClick(QObject*) {
  // A monotonic clock: setting the wall clock back can never give a negative interval.
  const TapResult result = Tap(state.tap, services_.clock.nowMs());
  if (result.chain) Log(kTapLine);
  if (result.tempo) {
    BPMedit->setText(QString::fromStdString(TempoToText(*result.tempo, services_.decimalSeparator)));
  }
}

// Every key-down and every typed character reaching the focused tap button is one tap more.
void MainWindow::tapButtonKeyDown(QObject*) {
  tapButton->Click();
}
void MainWindow::tapButtonKeyPress(QObject*) {
  tapButton->Click();
}
