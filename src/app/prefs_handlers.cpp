// The preferences file: loaded once at start-up, written by "save defaults".
#include <cmath>

#include "app/main_window.h"
#include "core/busy_state.h"
#include "core/console_texts.h"
#include "core/tempo_text.h"
#include "platform/file_io.h"
#include "platform/tcheckbox.h"
#include "platform/tcombobox.h"
#include "platform/tedit.h"
#include "platform/tspinedit.h"

using namespace velmaro;

namespace {
constexpr const char* kPrefsFileName = "Velmaro.prefs";
}

void MainWindow::LoadPrefs(QObject* Sender) {
  // The platform's own separator: a backslash would name another file in another folder here.
  state.prefsPath = JoinPath(services_.executableFolder(), kPrefsFileName);
  Log(SearchingPrefsLine(state.prefsPath));
  if (!FileExists(state.prefsPath)) {
    Log(kPrefsNotFound);
    return;
  }
  Log(kPrefsFound);

  std::array<std::uint8_t, 16> bytes = EncodePrefs(state.prefs);
  try {
    ReadFileBytes(state.prefsPath, bytes);
  } catch (...) {
    state.prefs = DecodePrefs(bytes);  // the record keeps what was read before the failure
    throw;
  }
  state.prefs = DecodePrefs(bytes);
  const TPrefsRecord p = state.prefs;

  // The controls in this order, each followed by its handler, as the performer's own change would.
  outCombo->setItemIndex(p.outIndex);
  outComboChange(Sender);
  outChanSpin->setValue(p.outChan);
  outChanSpinChange(Sender);
  inCombo->setItemIndex(p.inIndex);
  inComboChange(Sender);
  inChanSpin->setValue(p.inChan);
  inChanSpinChange(Sender);
  dumpCheck->setChecked(p.dump != 0);
  activeCheck->setChecked(p.active != 0);
  activeCheckClick(Sender);
  // A usable stored tempo goes into the field, so the field shows it and the start-up's last
  // step sets bpm from it. Anything else leaves the field as it is. A tempo whose text needs an
  // exponent is not usable: the field reads "1E-5" as 15, so bpm would not follow what it shows.
  if (std::isfinite(p.tempo) && p.tempo > 0) {
    const std::string text = TempoToText(p.tempo, services_.decimalSeparator);
    if (text.find('E') == std::string::npos) BPMedit->setText(QString::fromStdString(text));
  }
  delaySpin->setValue(p.delayMs);
}

void MainWindow::saveDefaultsButtonClick(QObject*) {
  // Start-up may have ended before the path was known.
  if (state.prefsPath.empty()) state.prefsPath = JoinPath(services_.executableFolder(), kPrefsFileName);
  TPrefsRecord& p = state.prefs;
  p.active = activeCheck->isChecked() ? 1 : 0;
  p.outIndex = Low8(outCombo->ItemIndex());  // none chosen (-1) is stored as 255
  p.outChan = Low8(outChanSpin->Value());
  p.inIndex = Low8(inCombo->ItemIndex());
  p.inChan = Low8(inChanSpin->Value());
  p.dump = dumpCheck->isChecked() ? 1 : 0;
  // What the performer comes back to, not the 0 of a pause or a correction's passing tempo: the
  // next start sends this at once.
  p.tempo = PerformerTempo(CurrentBusyState());
  p.delayMs = Low16(delaySpin->Value());
  // Written beside the old file and renamed over it: a failure never leaves a short file behind.
  WriteFileReplacing(state.prefsPath, EncodePrefs(p));
  Log(kPrefsSaved);
}
