// Access keys typed without Alt. On a control that takes no typed characters (a button, a check
// box), a character alone that some control's caption marks with '&' clicks that control, as Alt
// with the character does from anywhere in the window.
#pragma once

#include <QAbstractButton>
#include <QChar>

namespace velmaro {

// The visible, enabled button or check box of `from`'s window whose caption marks `c` (letters
// compared without case); nullptr when none does.
QAbstractButton* MnemonicTarget(const QWidget* from, QChar c);

// The character a caption marks as its access key ("&&" is a literal ampersand); a null QChar when
// it marks none.
QChar MnemonicOf(const QString& caption);

// The control a key press typed without Ctrl, Alt or Meta names by its access key, if any.
QAbstractButton* PlainMnemonicTarget(const QWidget* from, const class QKeyEvent* event);

}  // namespace velmaro
