// The entry point: the application, its one window, the message loop.
#include <cxxabi.h>
#include <dlfcn.h>

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/error_reporter.h"
#include "app/form1.h"
#include "app/quit_on_signal.h"
#include "core/error_text.h"
#include "midi/midi_backend.h"
#include "platform/clock.h"
#include "platform/file_io.h"
#include "platform/timer.h"

using namespace velmaro;

namespace {

std::string ClassName(const std::exception& e) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(e).name();
  std::free(demangled);
  return name;
}

// Where the window's construction lives, relative to the start of the executable: the best
// stable stand-in we have for the address of the failing code.
std::uintptr_t CodeAddress() {
  Dl_info info{};
  const void* code = reinterpret_cast<const void*>(&ClassName);
  if (dladdr(code, &info) != 0 && info.dli_fbase != nullptr) {
    return reinterpret_cast<std::uintptr_t>(code) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return 0;
}

// The window could not be built: tell the user in a box of its own and give up.
int LastResortReport(const std::exception& e) {
  const std::string module = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
  const std::string text = LastResortText(ClassName(e), module, CodeAddress(), e.what());
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Anwendungsfehler"), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velmaro"));
  // A dialog closed before the window is shown must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  std::unique_ptr<MidiBackend> midi = makeSystemMidiBackend();
  SystemTimerService timers;
  MonotonicClock clock;
  MessageBoxErrorReporter errors;

  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(FormServices{*midi, timers, clock, errors, &ExecutableFolder});
  } catch (const std::exception& e) {
    return LastResortReport(e);
  }
  form->RunStartup();
  form->show();
  form->activateWindow();
  form->Memo1->setFocus();
  QApplication::setQuitOnLastWindowClosed(true);
  QuitOnTerminationSignals();
  const int code = app.exec();
  form.reset();  // closes the open MIDI devices
  return code;
}
