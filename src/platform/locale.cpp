/*
 * Narrows Qt's system decimal point to one char, falling back to '.' outside 0x21 to 0x7E.
 */
#include "platform/locale.h"

#include <QLocale>

namespace velmaro {

char LocaleDecimalSeparator() {
  const QString sep = QLocale::system().decimalPoint();
  if (sep.size() != 1 || sep.at(0).unicode() < 0x21 || sep.at(0).unicode() > 0x7E) return '.';
  return static_cast<char>(sep.at(0).unicode());
}

}  // namespace velmaro
