// How platform errors reach the performer: the standard error dialog. Injected so that tests can
// record what would have been shown instead of opening a modal box.
#pragma once

#include <string>

namespace velmaro {

class ErrorReporter {
 public:
  virtual ~ErrorReporter() = default;
  // Shows `text` (already carrying the dialog's full stop) and returns when it is dismissed.
  // A real dialog runs its own event loop meanwhile, so timers and MIDI input go on being served.
  virtual void ShowError(const std::string& text) = 0;
};

// The real dialog: a modal message box titled with the application title, a stop icon and OK.
class MessageBoxErrorReporter : public ErrorReporter {
 public:
  void ShowError(const std::string& text) override;
};

}  // namespace velmaro
