#include "platform/wheel.h"

#include <QCoreApplication>
#include <QWheelEvent>
#include <cstdlib>

namespace velmaro {

int WheelNotches::add(int angleDelta) {
  remainder_ += angleDelta;
  const int whole = remainder_ / kUnitsPerNotch;  // toward zero: the rest waits for more rotation
  remainder_ -= whole * kUnitsPerNotch;
  return whole;
}

namespace {

// Qt hands the focus to a control with a wheel-focus policy (lists, spin fields) when the wheel is
// turned over it, before anyone sees the event; the turn would then follow the focus into that
// control after all. Clicks and Tab still give it the focus.
void NoFocusByWheel(QWidget* widget) {
  if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
}

}  // namespace

FormWheelFilter::FormWheelFilter(QWidget* form, std::function<void(int)> onNotch, QWidget* scrollsItself)
    : form_(form), scrollsItself_(scrollsItself), onNotch_(std::move(onNotch)) {
  NoFocusByWheel(form);
  for (QWidget* w : form->findChildren<QWidget*>()) NoFocusByWheel(w);
  QCoreApplication::instance()->installEventFilter(this);
}

FormWheelFilter::~FormWheelFilter() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

bool FormWheelFilter::eventFilter(QObject* watched, QEvent* event) {
  if (forwarding_ || form_.isNull() || !watched->isWidgetType()) return false;
  if (event->type() != QEvent::Wheel && event->type() != QEvent::Polish) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget != form_ && !form_->isAncestorOf(widget)) return false;
  if (event->type() == QEvent::Polish) {  // a control added after the filter was made
    NoFocusByWheel(widget);
    return false;
  }

  // Taken here, so Qt neither gives it to the widget under the pointer nor hands it on to that
  // widget's parents: each turn is counted exactly once.
  auto* wheel = static_cast<QWheelEvent*>(event);
  if (!scrollsItself_.isNull() && (widget == scrollsItself_ || scrollsItself_->isAncestorOf(widget))) {
    // Over the pane: only the pane scrolls. A copy sent straight to it is not handed on to the
    // form when the pane is at its end, where it would count as a notch after all.
    deliverTo(widget, *wheel);
    return true;
  }
  const QPointer<QWidget> guard(form_);
  deliverToFocus(*wheel);
  const int whole = notches_.add(wheel->angleDelta().y());
  for (int i = 0; i < std::abs(whole) && onNotch_ && !guard.isNull(); ++i) onNotch_(whole > 0 ? 1 : -1);
  return true;
}

void FormWheelFilter::deliverToFocus(const QWheelEvent& wheel) {
  // The window's focus control; none when the focus has never entered the window.
  QPointer<QWidget> target = form_->focusWidget();
  while (!target.isNull() && (target == form_ || form_->isAncestorOf(target))) {
    if (deliverTo(target, wheel) || target == form_) break;
    target = target->parentWidget();
  }
}

bool FormWheelFilter::deliverTo(QWidget* target, const QWheelEvent& wheel) {
  QWheelEvent copy(target->mapFromGlobal(wheel.globalPosition()), wheel.globalPosition(), wheel.pixelDelta(),
                   wheel.angleDelta(), wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted(),
                   Qt::MouseEventNotSynthesized, wheel.pointingDevice());
  copy.setTimestamp(wheel.timestamp());
  copy.setAccepted(false);
  forwarding_ = true;
  QCoreApplication::sendEvent(target, &copy);
  forwarding_ = false;
  return copy.isAccepted();
}

}  // namespace velmaro
