#include "platform/tbutton.h"

#include <QKeyEvent>
#include <QShortcutEvent>

#include "platform/mnemonic.h"

namespace velmaro {

TButton::TButton(QWidget* parent) : QPushButton(parent) {
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (OnClick) OnClick(this);
  });
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

bool TButton::event(QEvent* event) {
  // Qt answers a button's access key with a 100 ms animated click that also takes the focus; the
  // handlers expect the click at once and the focus left where it was (arrow keys keep going to
  // the tempo field after Alt+-).
  if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
    click();
    return true;
  }
  return QPushButton::event(event);
}

void TButton::keyPressEvent(QKeyEvent* event) {
  if (OnKeyDown) OnKeyDown(this, event->key(), event->modifiers());
  // A button takes no typed characters: an access key typed alone clicks its control instead of
  // reaching this button as a character.
  if (QAbstractButton* target = PlainMnemonicTarget(this, event)) {
    target->click();
    event->accept();
    return;
  }
  if (OnKeyPress) {
    for (const QChar c : event->text()) OnKeyPress(this, QString(c));
  }
  // Enter clicks the focused button, as Space does (on release, by QAbstractButton).
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    click();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

}  // namespace velmaro
