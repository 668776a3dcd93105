/*
 * Builds a number field from a line edit and two arrow buttons, and keeps no number of its own:
 * the value is parsed from the text whenever it is asked for. Arrow keys and buttons both go
 * through step(), which reads Value() and writes through setValue(); the resulting text change is
 * what runs OnChange. An event filter on the line edit sees its events first, so that it can step,
 * refuse edits while the editor is disabled, and pull the value into bounds when focus leaves.
 */
#include "platform/tspinedit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>
#include <memory>
#include <string>

#include "platform/context_menu.h"

namespace velmaro {

namespace {

// Whole signed 32-bit decimal: blanks before it allowed, a sign, digits, nothing after.
bool ParseInt32(const QString& text, std::int32_t* out) {
  const std::string s = text.toStdString();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  // std::from_chars takes a minus sign but no plus, so the plus is skipped by hand. A digit must
  // then follow, or "+-5" would pass as -5.
  const bool plus = i < s.size() && s[i] == '+';
  if (plus) ++i;
  const char* first = s.data() + i;
  const char* last = s.data() + s.size();
  if (first == last || (plus && (*first < '0' || *first > '9'))) return false;
  std::int32_t v = 0;
  const auto [end, ec] = std::from_chars(first, last, v);
  // Rejects numbers beyond 32 bits (ec is set) and trailing characters: "12a" stops at the "a", so
  // end is not last.
  if (ec != std::errc() || end != last) return false;
  *out = v;
  return true;
}

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow) {
  auto* b = new QToolButton(parent);
  b->setArrowType(arrow);
  // A held button keeps emitting clicked, and each repeat runs one step.
  b->setAutoRepeat(true);
  b->setFocusPolicy(Qt::NoFocus);
  // Ignoring the vertical size hint lets the two buttons share the line edit's height instead of
  // making the field taller.
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
  b->setFixedWidth(15);
  return b;
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* parent) : QWidget(parent), editor_(new QLineEdit(this)) {
  up_ = MakeArrow(this, Qt::UpArrow);
  down_ = MakeArrow(this, Qt::DownArrow);
  auto* arrows = new QVBoxLayout;
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  arrows->addWidget(up_);
  arrows->addWidget(down_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(editor_);
  row->addLayout(arrows);

  setFocusProxy(editor_);
  setFocusPolicy(Qt::StrongFocus);
  editor_->installEventFilter(this);
  editor_->setText(QStringLiteral("0"));
  connect(editor_, &QLineEdit::textChanged, this, [this] {
    if (OnChange) OnChange(this);
  });
  connect(up_, &QToolButton::clicked, this, [this] {
    // The buttons refuse focus themselves, so the editor is given it here; leaving the field later
    // then runs the FocusOut check.
    editor_->setFocus(Qt::MouseFocusReason);
    step(+1);
  });
  connect(down_, &QToolButton::clicked, this, [this] {
    editor_->setFocus(Qt::MouseFocusReason);
    step(-1);
  });
}

// Not clamped: with bounds 0 to 100 a typed "250" reads as 250 until the focus leaves.
std::int32_t TSpinEdit::Value() const {
  std::int32_t v = 0;
  return ParseInt32(editor_->text(), &v) ? v : min_;
}

void TSpinEdit::setValue(std::int64_t v) {
  if (bounded()) {
    v = std::clamp<std::int64_t>(v, min_, max_);
  } else {
    // Keeps the low 32 bits, so 2147483648 becomes -2147483648.
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  }
  editor_->setText(QString::number(v));
}

void TSpinEdit::step(int direction) {
  // Adds in 64 bits, so a step up from 2147483647 reaches setValue() as 2147483648 and is clamped
  // or wrapped there.
  setValue(static_cast<std::int64_t>(Value()) + direction * increment_);
}

QMenu* TSpinEdit::createEditorContextMenu() {
  QMenu* menu = editor_->createStandardContextMenu();
  if (!editorEnabled_) {
    for (const char* entry : {"&Undo", "&Redo", "Cu&t", "&Paste"}) {
      if (QAction* a = FindLineEditAction(menu, entry)) a->setEnabled(false);
    }
  }
  return menu;
}

bool TSpinEdit::refusesKey(const QKeyEvent* key) const {
  // Backspace is listed by name because its text is a control character, which the printable test
  // below lets through.
  if (key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut) ||
      key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
      key->matches(QKeySequence::DeleteStartOfWord) || key->key() == Qt::Key_Backspace) {
    return true;
  }
  const QString typed = key->text();
  const bool command = (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
  return !typed.isEmpty() && typed.at(0).isPrint() && !command;
}

bool TSpinEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched != editor_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        // Handled before the disabled check, so the arrow keys step even when typing is refused.
        step(key->key() == Qt::Key_Up ? +1 : -1);
        return true;
      }
      if (!editorEnabled_ && refusesKey(key)) return true;
      break;
    }
    case QEvent::ShortcutOverride:
      // The window's shortcuts must not steal the arrows from the field.
      if (auto* key = static_cast<QKeyEvent*>(event);
          key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
        // Accepting the override makes Qt send the key on as an ordinary KeyPress, which the case
        // above turns into a step.
        event->accept();
        return true;
      }
      break;
    // Composed input and dropped text arrive without a key press, so refusesKey() never sees them.
    case QEvent::InputMethod:
    case QEvent::Drop:
      if (!editorEnabled_) return true;
      break;
    case QEvent::MouseButtonRelease:
      // No X11 middle-button paste into a field that cannot be typed into.
      if (!editorEnabled_ && static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) return true;
      break;
    case QEvent::ContextMenu: {
      std::unique_ptr<QMenu> menu(createEditorContextMenu());
      menu->exec(static_cast<QContextMenuEvent*>(event)->globalPos());
      return true;
    }
    case QEvent::FocusOut:
      // Leaving the field pulls a value outside the bounds back to the nearer bound. A text that is
      // no number reads as the minimum, which is inside, and stays as it is.
      if (bounded()) {
        const std::int32_t v = Value();
        if (v < min_ || v > max_) setValue(v);
      }
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velmaro
