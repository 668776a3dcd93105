// A check box whose click handler runs on every change of its state, by the user or the program,
// before the change returns; setting the state it already has runs nothing.
#pragma once

#include <QCheckBox>
#include <functional>

namespace velmaro {

class TCheckBox : public QCheckBox {
  Q_OBJECT

 public:
  explicit TCheckBox(QWidget* parent = nullptr);

  std::function<void(QObject*)> OnClick;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace velmaro
