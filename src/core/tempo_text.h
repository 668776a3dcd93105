#pragma once

// The tempo field's text and back.

#include <string>
#include <string_view>

namespace velmaro {

// Reads a tempo from the field's text, byte by byte, and never fails:
// - each digit appends to the running value, which is kept in single precision;
// - "." and "," both mark the decimal point, whatever the locale, and only the last one counts
//   ("1.5.0" reads as 15);
// - every other byte (blanks, letters, a minus sign, bytes above 127) is skipped, so the result is
//   never negative.
// An empty text or one without digits gives 0. More digits than single precision can hold give infinity.
float ParseBpm(std::string_view text);

// Whether the performer's typed text is one plain number: one or more digits, and at most one "."
// or "," followed by one or more digits; nothing else, not even a blank. Only such a text is taken
// as a new tempo when the performer commits it; ParseBpm would read "132.4." as 1324 and "abc" as 0.
bool IsPlainTempoText(std::string_view text);

// Writes a tempo for the field: the value rounded to 15 significant digits, trailing zeros and a bare
// decimal point dropped, `decimalSeparator` as the decimal point, a leading "-" when negative, no grouping.
// Magnitudes from 0.0001 up to (not including) 1e15 are written plainly; 0 (either sign) is "0".
// Other magnitudes use exponent notation: the mantissa written the same way, then "E", then the decimal
// exponent with a "-" only when negative and no leading zeros ("1E15", "-2.5E-7"). ParseBpm skips the
// "E" and any sign, so such a text reads back as the mantissa's digits followed by the exponent's digits.
// Non-finite values are written "INF", "-INF" and "NAN": texts without digits, which read back as 0.
std::string TempoToText(double value, char decimalSeparator);

}  // namespace velmaro
