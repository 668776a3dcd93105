// The program's 32 x 32 icon, drawn in code from a 16-colour palette so no binary asset is needed.
#pragma once

#include <QIcon>
#include <QImage>

namespace velmaro {

QImage VelmaroIconImage();
QIcon VelmaroIcon();

}  // namespace velmaro
