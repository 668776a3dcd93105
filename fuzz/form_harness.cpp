#include "form_harness.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPlainTextEdit>

#include "core/midi_message.h"
#include "core/tick.h"
#include "fuzz_check.h"

namespace velmaro::fuzz {

void StartOffscreenApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps a reference to argc for its lifetime; the process never ends it.
  static int argc = 1;
  static char name[] = "velmaro-fuzz";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

FuzzWindow::FuzzWindow() {
  midi.setOutputDevices({"Korrin In", "Synth"});
  midi.setInputDevices({"Keys", "Pads"});
}

FuzzWindow::~FuzzWindow() {
  form.reset();
}

void FuzzWindow::Start(const std::string& folder) {
  form = std::make_unique<MainWindow>(
      FormServices{midi, timers, clock, errors, [folder] { return folder; }, '.'});
  form->RunStartup();
}

void FuzzWindow::Pump() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

int FuzzWindow::ConsoleLines() const {
  return form->consoleMemo->document()->blockCount();
}

void FuzzWindow::CheckSent() const {
  for (const auto& sent : midi.sent()) {
    FUZZ_CHECK(sent.bytes.size() == 3);
    FUZZ_CHECK(KindOf(sent.bytes[0]) == StatusKind::ControlChange);
    FUZZ_CHECK(sent.bytes[1] == kTempoController);
    FUZZ_CHECK(sent.bytes[2] <= 127);
  }
}

}  // namespace velmaro::fuzz

// The system's font configuration library keeps a few hundred bytes it never frees once the first
// window has asked for a font: not ours to fix, and reported on every run otherwise.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
