#include "platform/tgroupbox.h"

#include <qdrawutil.h>

#include <QPainter>
#include <QStyle>

namespace velmaro {

namespace {
constexpr int kCaptionLeft = 8;  // where the caption's gap in the top line begins
constexpr int kCaptionPad = 2;   // room on each side of the caption within the gap
}  // namespace

void TGroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const QString caption = title();
  const int lineY = metrics.height() / 2;
  const QRect captionRect(kCaptionLeft, 0, metrics.horizontalAdvance(caption) + 2 * kCaptionPad,
                          metrics.height());

  // The frame: an etched line, as the classic look draws it, with a gap in its top line where the
  // caption goes. Drawn here rather than by the style, which would move it below the caption.
  painter.save();
  if (!caption.isEmpty()) painter.setClipRegion(QRegion(rect()).subtracted(QRegion(captionRect)));
  qDrawShadeRect(&painter, rect().adjusted(0, lineY, 0, 0), palette(), /*sunken=*/true, /*lineWidth=*/1);
  painter.restore();

  if (!caption.isEmpty()) {
    style()->drawItemText(&painter, captionRect, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), caption, QPalette::WindowText);
  }
}

}  // namespace velmaro
