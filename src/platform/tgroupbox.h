// A group box drawn the classic way: the frame starts at the top of the group, its top line at
// half the caption's height, and the caption sits in that line near the left. The toolkit's own
// styles put the caption above the frame and start the frame below it, which runs the top line
// through controls laid out for the classic look.
#pragma once

#include <QGroupBox>

namespace velmaro {

class TGroupBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit TGroupBox(const QString& caption, QWidget* parent = nullptr) : QGroupBox(caption, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmaro
