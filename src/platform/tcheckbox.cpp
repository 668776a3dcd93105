#include "platform/tcheckbox.h"

#include <QKeyEvent>
#include <QShortcutEvent>

#include "platform/mnemonic.h"

namespace velmaro {

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent) {
  // toggled, not clicked: it follows the state whoever changes it, and a user click changes the
  // state once, so the handler runs once.
  connect(this, &QAbstractButton::toggled, this, [this] {
    if (OnClick) OnClick(this);
  });
}

bool TCheckBox::event(QEvent* event) {
  // The access key toggles at once and leaves the focus where it was (see TButton).
  if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
    click();
    return true;
  }
  return QCheckBox::event(event);
}

void TCheckBox::keyPressEvent(QKeyEvent* event) {
  // A check box takes no typed characters: an access key typed alone clicks its control.
  if (QAbstractButton* target = PlainMnemonicTarget(this, event)) {
    target->click();
    event->accept();
    return;
  }
  QCheckBox::keyPressEvent(event);
}

}  // namespace velmaro
