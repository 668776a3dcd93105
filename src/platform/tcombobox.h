// A pick-only list: its change handler runs only when the user chooses an item, never when the
// program sets the chosen index. Only a click, the keyboard or the popup chooses: the wheel never
// does, whether the list has the focus or the pointer (the turn goes on to the parent).
#pragma once

#include <QComboBox>
#include <functional>

namespace velmaro {

class TComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComboBox(QWidget* parent = nullptr);

  std::function<void(QObject*)> OnChange;

  // -1 when no item is chosen.
  int ItemIndex() const { return currentIndex(); }
  // An index past the last item, or below 0, leaves no item chosen.
  void setItemIndex(int index) { setCurrentIndex(index >= 0 && index < count() ? index : -1); }

 protected:
  void wheelEvent(QWheelEvent* event) override;

 private:
  bool noneChosenBeforeInsert_ = false;
};

}  // namespace velmaro
