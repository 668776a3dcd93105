// A single-line text field whose change handler runs for every change of its text, the program's
// own changes included, and whose typing limit never cuts the text the program sets. Typed text may
// instead be held back until the user commits it (see setTypedTextWaits).
#pragma once

#include <QLineEdit>
#include <functional>
#include <string>

class QMenu;

namespace velmaro {

class TEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TEdit(QWidget* parent = nullptr);

  // Runs at every change of the text, typed or set by the program, before the setter returns.
  // Setting the text the field already holds runs nothing. While typed text waits (below), only
  // the program's changes run it.
  std::function<void(QObject*)> OnChange;
  // Runs when the field loses the keyboard focus, except to a popup of its own (its context menu).
  std::function<void(QObject*)> OnExit;

  // Typed text waits: the user's typing, pasting, deleting and undoing change what the field shows
  // but run no OnChange; the owner decides when the text counts (AcceptTyped) or goes back to what
  // it was (RevertTyped). Off by default.
  void setTypedTextWaits(bool waits) { typedTextWaits_ = waits; }
  // Whether the text differs from the one the program set or the owner accepted last.
  bool TypedPending() const { return text() != settledText_; }
  // The text shown now counts as settled; runs nothing.
  void AcceptTyped() { settledText_ = text(); }
  // Puts the settled text back, running nothing; the caret goes to the start, as for program text.
  void RevertTyped();
  // Runs for every key-down, auto-repeats included, before the field handles the key as usual.
  // key is the Qt::Key code.
  std::function<void(QObject*, int key, Qt::KeyboardModifiers)> OnKeyDown;

  // The user cannot type, paste, drop or compose more characters once the text has this many; a
  // paste is cut to the room left. 0 means no limit. Text set by the program is never cut
  // (QLineEdit::setMaxLength would cut it).
  void setTypingLimit(int chars) { typingLimit_ = chars; }
  int typingLimit() const { return typingLimit_; }

  // The standard context menu with its paste held to the typing limit; the caller owns it.
  QMenu* createContextMenu();

  std::string Text() const { return text().toStdString(); }
  // Text set by the program shows from its start, whatever its length: a long tempo such as
  // "119.760479041916" keeps its integer part in view instead of its last digits. Setting the
  // text the field already holds changes nothing, not even the caret.
  void setText(const QString& text);
  void setText(const std::string& text) { setText(QString::fromStdString(text)); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // How many characters the user may still add, the selection being replaced; INT_MAX unlimited.
  int room() const;
  void insertLimited(const QString& text);
  void pasteLimited(bool fromSelection);

  int typingLimit_ = 0;
  bool typedTextWaits_ = false;
  bool settingText_ = false;  // the program's setText is under way
  QString settledText_;
};

}  // namespace velmaro
