// The window as the form-level fuzz targets run it: one offscreen application for the whole process,
// and per input a fresh window on the scripted MIDI service, manual timers and clock, and an error
// reporter that records what the dialog would show.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "support/manual_timer_service.h"
#include "support/recording_error_reporter.h"
#include "support/scripted_midi_backend.h"

namespace velmaro::fuzz {

// Creates the QApplication on the offscreen platform, once; call from LLVMFuzzerInitialize.
void StartOffscreenApplication();

// One window and its surroundings. Two output and two input devices, as the form tests have.
struct FuzzWindow {
  FuzzWindow();
  ~FuzzWindow();  // the window goes first, before the services it holds references to

  // Builds the window with `folder` as the executable's folder and runs the start-up sequence.
  void Start(const std::string& folder);
  // Lets the event loop deliver what the MIDI thread handed over.
  static void Pump();
  // Lines in the console, the initial text included.
  int ConsoleLines() const;
  // Aborts unless every message sent so far is Control Change, controller 1, with a value of 0..127:
  // the only message the program sends.
  void CheckSent() const;

  test::ScriptedMidiBackend midi;
  test::ManualTimerService timers{1'000'000'000};
  test::ManualClock clock;
  test::RecordingErrorReporter errors;
  std::unique_ptr<MainWindow> form;
};

}  // namespace velmaro::fuzz
