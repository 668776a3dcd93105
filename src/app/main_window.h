// The one main window: its controls, the process-wide tempo state and every handler.
// Every handler is defined in app/, one file per subsystem (tempo_handlers.cpp, ...).
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/clock_tempo.h"
#include "core/console_backlog.h"
#include "core/prefs_record.h"
#include "core/tap.h"
#include "core/transmitter.h"

class TMidiOutput;
class TMidiInput;

namespace velmaro {
struct BeatDelayButton;
struct BusyState;
struct BusyStep;
class MidiBackend;
class TimerService;
class Clock;
class ErrorReporter;
class TEdit;
class TSpinEdit;
class TButton;
class TCheckBox;
class TComboBox;
class TTimer;
class FormWheelFilter;
class PortAnnouncements;

// What the window needs from the outside world. main() hands in the real things, tests hand in
// a scripted MIDI service, a manual timer service and clock, and a recording error reporter.
struct FormServices {
  MidiBackend& midi;
  TimerService& timers;
  Clock& clock;
  ErrorReporter& errors;
  std::function<std::string()> executableFolder;
  // The user's decimal separator, for writing tempos as text (main() reads it from the locale once).
  char decimalSeparator;
};

// The process-wide state, owned by the one window instance.
struct TempoState {
  float bpm = 0;
  float savedBpm = 0;  // 0 while nothing is held, as the rest of the program sees it
  bool held = false;   // tells a held tempo of 0 apart from "nothing held"
  float bpmCarry = 0;
  bool busy = false;  // paused or a correction running; the pause button's caption shows it
  std::uint8_t outChannel = 1;
  std::uint8_t inChannel = 1;
  TapTimes tap;
  TPrefsRecord prefs{};
  std::string prefsPath;
  ClockTempoEstimator clockTempo;  // the MIDI clock on the input, followed while followClockCheck is ticked
};
}  // namespace velmaro

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Builds the window and its components; throws when a component cannot be created (no MIDI
  // input device), which main() turns into the last-resort report.
  explicit MainWindow(velmaro::FormServices services, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start-up sequence. Errors are reported through the standard error dialog.
  void RunStartup();

  // Appends one line, unchanged, to the console: at once while the console keeps up, else with the
  // next lines the console timer shows (see consoleTimerTimer).
  void Log(const std::string& text);
  // The same for a line that echoes MIDI input: under a flood it may be shown only as counted.
  void LogInput(const std::string& text);
  // Lines logged but not shown yet.
  std::size_t ConsoleLinesWaiting() const { return consoleBacklog_.Size(); }

  // Runs `body` as one handler of the event loop: a platform error raised anywhere inside it,
  // nested handlers included, ends it and is shown once in the error dialog.
  void RunHandler(const std::function<void()>& body);

  // --- state ---
  velmaro::TempoState state;
  // What the ticks send, as the ticking thread sees it: published from `state` by every handler
  // that changes the tempo, the carry, the output channel or the transmitter's switch. Declared
  // before the components, so that it outlives the output whose cycle reads it.
  velmaro::Transmitter transmitter;

  // --- controls, named by their role; main_window_layout.h gives each its caption and place ---
  QGroupBox* speedGroup;
  QGroupBox* correctionGroup;
  QGroupBox* setupGroup;
  velmaro::TCheckBox* activeCheck;
  velmaro::TComboBox* outCombo;
  QLabel* midiInLabel;
  velmaro::TComboBox* inCombo;
  velmaro::TButton* saveDefaultsButton;
  velmaro::TSpinEdit* outChanSpin;
  velmaro::TCheckBox* dumpCheck;
  velmaro::TSpinEdit* inChanSpin;
  velmaro::TEdit* BPMedit;
  QLabel* bpmLabel;
  velmaro::TButton* stepDownButton;
  velmaro::TButton* stepUpButton;
  velmaro::TButton* tapButton;
  velmaro::TCheckBox* followClockCheck;
  velmaro::TButton* pauseButton;
  velmaro::TButton* slowDownButton;
  velmaro::TButton* speedUpButton;
  QLabel* correctionTimeLabel;
  velmaro::TSpinEdit* delaySpin;
  QLabel* beatDelayLabel;
  velmaro::TButton* halfBeatButton;
  velmaro::TButton* oneBeatButton;
  velmaro::TButton* twoBeatsButton;
  velmaro::TButton* measureButton;
  QPlainTextEdit* consoleMemo;
  std::unique_ptr<TMidiOutput> midiOutput;
  std::unique_ptr<TMidiInput> midiInput;
  velmaro::TTimer* tickTimer;
  velmaro::TTimer* correctionTimer;
  velmaro::TTimer* consoleTimer;  // shows the lines that came faster than the console could take them

  // --- start-up and console (app/) ---
  void FormCreate(QObject* Sender);
  void consoleTimerTimer(QObject* Sender);

  // --- tempo value and transmitter (tempo_handlers.cpp) ---
  void BPMeditChange(QObject* Sender);
  // Hands the transmitter's part of `state` to the ticking thread (once the start-up is over).
  void PublishProgram(bool resetCarry);
  void StepTempo(double delta);
  void stepDownButtonClick(QObject* Sender);
  void stepUpButtonClick(QObject* Sender);
  void BPMeditKeyDown(QObject* Sender, int key);
  void BPMeditExit(QObject* Sender);  // the field lost the focus
  void FormMouseWheelUp(QObject* Sender);
  void FormMouseWheelDown(QObject* Sender);
  void activeCheckClick(QObject* Sender);
  void tickTimerTimer(QObject* Sender);

  // --- pause and timed corrections (correction_handlers.cpp) ---
  void pauseButtonClick(QObject* Sender);
  void StartCorrection(float tempo, std::uint32_t duration);
  void slowDownButtonClick(QObject* Sender);
  void speedUpButtonClick(QObject* Sender);
  void halfBeatButtonClick(QObject* Sender);
  void oneBeatButtonClick(QObject* Sender);
  void twoBeatsButtonClick(QObject* Sender);
  void measureButtonClick(QObject* Sender);
  void correctionTimerTimer(QObject* Sender);
  // The window closes: a pause or correction ends first and the performer's tempo goes out once.
  void FormClose(QObject* Sender);

  // --- tap tempo (tap_handlers.cpp) ---
  void tapButtonClick(QObject* Sender);
  void tapButtonKeyDown(QObject* Sender);
  void tapButtonKeyPress(QObject* Sender);

  // --- MIDI output port (output_handlers.cpp) ---
  void ListOutputDevices();
  void outComboChange(QObject* Sender);
  void outChanSpinChange(QObject* Sender);
  bool OutputReady() const;

  // --- MIDI input port (input_handlers.cpp) ---
  void ListInputDevices();
  void inComboChange(QObject* Sender);
  void inChanSpinChange(QObject* Sender);
  void midiInputPending(QObject* Sender);
  // Ports of other programs that appeared since start go to the end of the lists; the chosen
  // devices that went are told and those that came back are opened again.
  void MidiPortsChanged();

  // --- following the MIDI clock on the input (clock_handlers.cpp) ---
  void midiInputClock(QObject* Sender);

  // --- preferences (prefs_handlers.cpp) ---
  void LoadPrefs(QObject* Sender);
  void saveDefaultsButtonClick(QObject* Sender);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildLayout();
  void BindEvents();
  void BeatDelay(const velmaro::BeatDelayButton& button);
  void FineCorrection(double offset);
  void CommitTypedTempo(QObject* Sender);
  // The busy state lives in the tempo state and in correctionTimer, which counts down a correction.
  velmaro::BusyState CurrentBusyState() const;
  void ApplyBusyStep(const velmaro::BusyStep& step);

  velmaro::FormServices services_;
  bool followerRefining_ = false;  // the clock follower refines its own tempo: the carry stays
  bool startingUp_ = false;        // FormCreate runs: nothing is handed to the ticks yet
  std::unique_ptr<velmaro::FormWheelFilter> wheelFilter_;
  std::unique_ptr<velmaro::PortAnnouncements> portAnnouncements_;
  void AddConsoleLine(const std::string& text, velmaro::ConsoleBacklog::Kind kind);
  void ShowConsoleLines(const std::vector<std::string>& lines);

  int handlerDepth_ = 0;
  velmaro::ConsoleBacklog consoleBacklog_;
  std::size_t consoleLinesThisTurn_ = 0;  // shown since the console timer last ran
};
