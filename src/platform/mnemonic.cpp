/*
 * Reads '&' marks out of captions and searches the whole window for a matching button; the
 * key-press entry filters by modifiers and text length, then hands over to that search.
 */
#include "platform/mnemonic.h"

#include <QKeyEvent>
#include <QWidget>

namespace velmaro {

QChar MnemonicOf(const QString& caption) {
  // Stopping one short keeps i + 1 in range, so a trailing '&' marks nothing; "A&&B&C" skips the
  // pair and gives 'C'.
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;  // a literal ampersand
      continue;
    }
    return caption[i + 1];
  }
  return {};
}

QAbstractButton* MnemonicTarget(const QWidget* from, QChar c) {
  if (c.isNull() || c.isSpace() || !from) return nullptr;
  for (QAbstractButton* button : from->window()->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || !button->isEnabled()) continue;
    const QChar key = MnemonicOf(button->text());
    // When captions share a key, the first in findChildren order wins.
    if (!key.isNull() && key.toCaseFolded() == c.toCaseFolded()) return button;
  }
  return nullptr;
}

QAbstractButton* PlainMnemonicTarget(const QWidget* from, const QKeyEvent* event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return nullptr;
  if (event->text().size() != 1) return nullptr;
  return MnemonicTarget(from, event->text()[0]);
}

}  // namespace velmaro
