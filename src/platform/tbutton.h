// A push button whose click handler runs for every click: mouse, Space, Enter on the focused
// button, its access key, or the program's Click().
#pragma once

#include <QPushButton>
#include <functional>

namespace velmaro {

class TButton : public QPushButton {
  Q_OBJECT

 public:
  explicit TButton(QWidget* parent = nullptr);

  std::function<void(QObject*)> OnClick;
  // Run for each key-down (auto-repeats included) and for each typed character that reaches the
  // focused button; the key then gets the button's usual handling as well.
  std::function<void(QObject*, int key, Qt::KeyboardModifiers)> OnKeyDown;
  std::function<void(QObject*, QString text)> OnKeyPress;

  // A click from the program: runs OnClick with this button as the sender, enabled or not.
  void Click();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace velmaro
