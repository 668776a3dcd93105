#include "app/error_reporter.h"

#include <QLoggingCategory>
#include <QMessageBox>

namespace velmaro {

// Off unless asked for: the dialog's own words, for a log or a test that cannot read a message box.
Q_LOGGING_CATEGORY(lcDialog, "velmaro.dialog", QtWarningMsg)

void MessageBoxErrorReporter::ShowError(const std::string& text) {
  qCInfo(lcDialog, "%s", text.c_str());
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmaro"), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace velmaro
