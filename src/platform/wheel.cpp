#include "platform/wheel.h"

#include <QCoreApplication>
#include <QWheelEvent>
#include <cstdlib>

namespace velmaro {

int WheelNotches::add(int angleDelta) {
  if (angleDelta == 0) return 0;
  if ((angleDelta > 0) != (remainder_ > 0) && remainder_ != 0) remainder_ = 0;
  remainder_ += angleDelta;
  const int whole = remainder_ / kUnitsPerNotch;  // toward zero: the rest waits for more rotation
  remainder_ -= whole * kUnitsPerNotch;
  return whole;
}

FormWheelFilter::FormWheelFilter(QWidget* form, std::function<void(int)> onNotch)
    : form_(form), onNotch_(std::move(onNotch)) {
  QCoreApplication::instance()->installEventFilter(this);
}

FormWheelFilter::~FormWheelFilter() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

bool FormWheelFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel || form_.isNull() || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (widget != form_ && !form_->isAncestorOf(widget)) return false;

  auto* wheel = static_cast<QWheelEvent*>(event);
  const Seen seen{wheel->timestamp(), wheel->globalPosition(), wheel->angleDelta(), true};
  // Qt delivers a spontaneous event to the widget under the pointer and, while it goes unaccepted,
  // non-spontaneous copies with the same time stamp, position and delta to each parent. An event
  // sent by the program is non-spontaneous too but is never propagated, so it counts.
  const bool copy = !wheel->spontaneous() && last_.valid && seen.timestamp == last_.timestamp &&
                    seen.globalPos == last_.globalPos && seen.angleDelta == last_.angleDelta;
  if (wheel->spontaneous()) last_ = seen;
  if (copy) return false;

  const int whole = notches_.add(wheel->angleDelta().y());
  for (int i = 0; i < std::abs(whole) && onNotch_; ++i) onNotch_(whole > 0 ? 1 : -1);
  return false;
}

}  // namespace velmaro
