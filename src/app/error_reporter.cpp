#include "app/error_reporter.h"

#include <QMessageBox>

namespace velmaro {

void MessageBoxErrorReporter::ShowError(const std::string& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Velmaro"), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace velmaro
