#include "platform/tcombobox.h"

#include <QAbstractItemModel>
#include <QWheelEvent>

namespace velmaro {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  // activated is the user's choice (mouse, keys, wheel); currentIndexChanged would also follow the
  // program's own setCurrentIndex.
  connect(this, &QComboBox::activated, this, [this] {
    if (OnChange) OnChange(this);
  });
  // Qt chooses the first item when items go into an empty list; a list filled by the program keeps
  // no item chosen until someone chooses one. Qt's own handler runs first (it was connected when the
  // model was set), so ours undoes its choice.
  connect(model(), &QAbstractItemModel::rowsAboutToBeInserted, this,
          [this] { noneChosenBeforeInsert_ = currentIndex() < 0; });
  connect(model(), &QAbstractItemModel::rowsInserted, this, [this] {
    if (noneChosenBeforeInsert_) setCurrentIndex(-1);
  });
}

void TComboBox::wheelEvent(QWheelEvent* event) {
  // QComboBox would step to the next item and report it as the user's choice: a turn meant for the
  // tempo would re-choose the device.
  event->ignore();
}

}  // namespace velmaro
