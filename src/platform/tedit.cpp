#include "platform/tedit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <climits>
#include <memory>

#include "platform/context_menu.h"

namespace velmaro {

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
  // textChanged fires for typed and program text alike, and not at all when the text stays the same.
  connect(this, &QLineEdit::textChanged, this, [this] {
    if (OnChange && (settingText_ || !typedTextWaits_)) OnChange(this);
  });
}

void TEdit::setText(const QString& text) {
  settledText_ = text;
  if (text == this->text()) return;
  settingText_ = true;
  QLineEdit::setText(text);
  settingText_ = false;
  // QLineEdit leaves the caret, and so the view, at the end; the caret at the start shows the start.
  setCursorPosition(0);
}

void TEdit::RevertTyped() {
  if (text() == settledText_) return;
  QLineEdit::setText(settledText_);
  setCursorPosition(0);
}

void TEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The field's own context menu takes the focus for a moment; the user has not left the field.
  if (event->reason() != Qt::PopupFocusReason && OnExit) OnExit(this);
}

int TEdit::room() const {
  if (typingLimit_ <= 0) return INT_MAX;
  const int kept = static_cast<int>(text().size() - selectedText().size());
  return typingLimit_ - kept;
}

void TEdit::insertLimited(const QString& text) {
  const int left = room();
  if (left <= 0 || text.isEmpty()) return;
  insert(text.left(left));
}

void TEdit::pasteLimited(bool fromSelection) {
  if (isReadOnly()) return;
  const QString clip =
      QGuiApplication::clipboard()->text(fromSelection ? QClipboard::Selection : QClipboard::Clipboard);
  // A single-line field takes the clipboard up to its first line break.
  insertLimited(clip.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r')));
}

void TEdit::keyPressEvent(QKeyEvent* event) {
  if (OnKeyDown) OnKeyDown(this, event->key(), event->modifiers());
  if (typingLimit_ > 0 && !isReadOnly()) {
    if (event->matches(QKeySequence::Paste)) {
      pasteLimited(false);
      event->accept();
      return;
    }
    // A key that types: printable text without a command modifier, as the field would insert it.
    const QString typed = event->text();
    const bool command = (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
    if (!typed.isEmpty() && typed.at(0).isPrint() && !command) {
      const int left = room();
      if (left <= 0) {
        event->accept();  // refused, and not passed on to the parent either
        return;
      }
      if (typed.size() > left) {
        QKeyEvent cut(event->type(), event->key(), event->modifiers(), typed.left(left),
                      event->isAutoRepeat(), static_cast<quint16>(event->count()));
        QLineEdit::keyPressEvent(&cut);
        event->setAccepted(cut.isAccepted());
        return;
      }
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (typingLimit_ > 0 && !event->commitString().isEmpty()) {
    const int left = std::max(room(), 0);
    if (event->commitString().size() > left) {
      QInputMethodEvent cut(event->preeditString(), event->attributes());
      cut.setCommitString(event->commitString().left(left), event->replacementStart(),
                          event->replacementLength());
      QLineEdit::inputMethodEvent(&cut);
      return;
    }
  }
  QLineEdit::inputMethodEvent(event);
}

void TEdit::dropEvent(QDropEvent* event) {
  // Moving text within the field adds nothing; text from elsewhere must fit as a whole.
  if (typingLimit_ > 0 && event->source() != this && event->mimeData()->hasText()) {
    const int have = static_cast<int>(text().size());
    if (have + event->mimeData()->text().size() > typingLimit_) {
      event->ignore();
      return;
    }
  }
  QLineEdit::dropEvent(event);
}

void TEdit::mouseReleaseEvent(QMouseEvent* event) {
  // The X11 middle-button paste of the selection goes through the same limit.
  if (typingLimit_ > 0 && event->button() == Qt::MiddleButton &&
      QGuiApplication::clipboard()->supportsSelection()) {
    deselect();
    pasteLimited(true);
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

QMenu* TEdit::createContextMenu() {
  QMenu* menu = createStandardContextMenu();
  if (typingLimit_ > 0) {
    // The menu's paste calls the field's own paste; route it through the limit instead.
    if (QAction* paste = FindLineEditAction(menu, "&Paste")) {
      disconnect(paste, &QAction::triggered, nullptr, nullptr);
      connect(paste, &QAction::triggered, this, [this] { pasteLimited(false); });
    }
  }
  return menu;
}

void TEdit::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu(createContextMenu());
  menu->exec(event->globalPos());
}

}  // namespace velmaro
