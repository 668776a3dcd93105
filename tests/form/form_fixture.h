// A fresh window per test, built on a scripted MIDI service, a manual timer service and clock, and
// an error reporter that records what the dialog would show.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "platform/tcombobox.h"
#include "support/manual_timer_service.h"
#include "support/recording_error_reporter.h"
#include "support/scripted_midi_backend.h"

namespace velmaro::test {

class FormTest : public ::testing::Test {
 protected:
  FormTest() {
    midi.setOutputDevices({"Korrin In", "Synth"});
    midi.setInputDevices({"Keys", "Pads"});
  }

  // Builds the window and runs the start-up sequence, as main() does; `beforeStartup` may watch
  // the new window as the sequence runs.
  void Start(const std::function<void(MainWindow&)>& beforeStartup = {}) {
    form = std::make_unique<MainWindow>(
        FormServices{midi, timers, clock, errors, [this] { return folder.path().toStdString(); }, separator});
    if (beforeStartup) beforeStartup(*form);
    form->RunStartup();
  }

  std::string PrefsPath() const { return folder.path().toStdString() + "/Velmaro.prefs"; }

  // The console lines written after the initial text (which ends with the dashed line).
  std::vector<std::string> LogLines() const {
    const QStringList all = form->consoleMemo->toPlainText().split('\n');
    const int dashes = static_cast<int>(all.indexOf(QString(42, '-')));
    std::vector<std::string> lines;
    for (int i = dashes + 1; i < all.size(); ++i) lines.push_back(all[i].toStdString());
    return lines;
  }

  // The bytes of every message sent so far, in order.
  std::vector<std::vector<std::uint8_t>> Sent() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& s : midi.sent()) out.push_back(s.bytes);
    return out;
  }
  // The controller values sent so far.
  std::vector<int> SentValues() const {
    std::vector<int> out;
    for (const auto& s : midi.sent()) out.push_back(s.bytes.size() == 3 ? s.bytes[2] : -1);
    return out;
  }

  // What the performer does: choose a list entry, type into a field.
  void ChooseOutput(int index) { Choose(*form->outCombo, index); }
  void ChooseInput(int index) { Choose(*form->inCombo, index); }
  static void Choose(QComboBox& combo, int index) {
    combo.setCurrentIndex(index);
    emit combo.activated(index);
  }

  // Lets the event loop deliver what the MIDI thread handed over.
  static void Pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  void Ticks(int n) { timers.advance(50LL * n); }

  ScriptedMidiBackend midi;
  ManualTimerService timers{1'000'000'000};
  ManualClock clock;
  RecordingErrorReporter errors;
  // Pinned, so that the expected texts hold on any desktop; a test of the comma sets it first.
  char separator = '.';
  QTemporaryDir folder;
  std::unique_ptr<MainWindow> form;
};

}  // namespace velmaro::test
