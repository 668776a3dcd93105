// The user's decimal separator, for writing tempos as text.
#pragma once

namespace velmaro {

// From the system locale; '.' when it gives none, or one that is not a single ASCII character.
char LocaleDecimalSeparator();

}  // namespace velmaro
