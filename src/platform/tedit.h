// A single-line text field whose change handler runs for every change of its text, the program's
// own changes included, and whose typing limit never cuts the text the program sets.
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
  // Setting the text the field already holds runs nothing.
  std::function<void(QObject*)> OnChange;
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

 private:
  // How many characters the user may still add, the selection being replaced; INT_MAX unlimited.
  int room() const;
  void insertLimited(const QString& text);
  void pasteLimited(bool fromSelection);

  int typingLimit_ = 0;
};

}  // namespace velmaro
