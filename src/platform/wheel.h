// The window's mouse wheel: whole notches, once per physical wheel event, without taking the event
// from the control under the pointer.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace velmaro {

// Adds up wheel rotation in Qt's angle units (120 per notch of a standard wheel; finer wheels and
// touchpads send less) and hands out whole notches. A turn in the other direction drops what was
// left over from the old direction, so a reversal is felt at once rather than first paying back a
// remainder.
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

// Installed on the application: calls onNotch once per full notch, with +1 away from the user and
// -1 toward them, for every vertical wheel event aimed at the form or a widget inside it, and never consumes
// the event, so the control under the pointer reacts as usual. Qt hands an unaccepted wheel event on
// to each parent as a fresh copy; each physical event is counted once.
class FormWheelFilter : public QObject {
  Q_OBJECT

 public:
  FormWheelFilter(QWidget* form, std::function<void(int notches)> onNotch);
  ~FormWheelFilter() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> form_;
  std::function<void(int)> onNotch_;
  WheelNotches notches_;
  // The last spontaneous event, to recognise the copies Qt makes of it while propagating.
  struct Seen {
    quint64 timestamp = 0;
    QPointF globalPos;
    QPoint angleDelta;
    bool valid = false;
  } last_;
};

}  // namespace velmaro
