// The window's mouse wheel: whole notches, once per wheel event, and the turn handed to the control
// that has the keyboard focus rather than to the one under the pointer.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace velmaro {

// Adds up wheel rotation in Qt's angle units (120 per notch of a standard wheel; finer wheels and
// touchpads send less) and hands out whole notches. The sum runs on across a change of direction:
// a turn back first pays off what was left over, just as the finer movements of one direction
// add up until a notch is complete.
class WheelNotches {
 public:
  static constexpr int kUnitsPerNotch = 120;

  // Returns the whole notches completed by this delta: positive away from the user.
  int add(int angleDelta);
  int remainder() const { return remainder_; }
  void reset() { remainder_ = 0; }

 private:
  int remainder_ = 0;
};

// Installed on the application: for every vertical wheel event aimed at the form or a widget inside
// it, calls onNotch once per full notch, with +1 away from the user and -1 toward them. The event
// itself goes to the control that has the keyboard focus (and on to its parents while none takes
// it), never to the control under the pointer: a turn over a device list while the performer
// steers the tempo must not re-choose the device. (The device lists take no turn even with the
// focus: see TComboBox.)
//
// A pane given to scrollsItself is the exception: a turn with the pointer over it scrolls that pane
// and nothing else, and counts no notch.
class FormWheelFilter : public QObject {
  Q_OBJECT

 public:
  FormWheelFilter(QWidget* form, std::function<void(int notches)> onNotch, QWidget* scrollsItself = nullptr);
  ~FormWheelFilter() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void deliverToFocus(const QWheelEvent& wheel);
  // Sends a copy of the turn to `target` alone; true when it took it.
  bool deliverTo(QWidget* target, const QWheelEvent& wheel);

  QPointer<QWidget> form_;
  QPointer<QWidget> scrollsItself_;
  std::function<void(int)> onNotch_;
  WheelNotches notches_;
  bool forwarding_ = false;  // our own copies pass through the filter untouched
};

}  // namespace velmaro
