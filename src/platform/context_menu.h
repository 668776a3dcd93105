// Finding an entry of QLineEdit's standard context menu. Qt 6 gives those actions no object names,
// so they are recognised by their text, translated the way QLineEdit translates it ("&Paste" with
// the shortcut after a tab).
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

namespace velmaro {

inline QAction* FindLineEditAction(QMenu* menu, const char* sourceText) {
  const QString wanted = QCoreApplication::translate("QLineEdit", sourceText);
  for (QAction* a : menu->actions()) {
    if (a->text().section(QLatin1Char('\t'), 0, 0) == wanted) return a;
  }
  return nullptr;
}

}  // namespace velmaro
