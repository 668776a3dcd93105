#pragma once
// Stands in for the standard error dialog where nobody is there to dismiss it (form tests, the
// fuzz harness, benchmarks): records each text the dialog would have shown, in order.

#include <string>
#include <vector>

#include "app/error_reporter.h"

namespace velmaro::test {

class RecordingErrorReporter : public ErrorReporter {
 public:
  void ShowError(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

}  // namespace velmaro::test
