#include "core/tempo_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/rounding.h"

namespace velmaro {

float ParseBpm(std::string_view text) {
  float value = 0;
  int decimals = 0;
  bool separatorSeen = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      value = ToSingle(static_cast<double>(value) * 10 + (c - '0'));
      if (separatorSeen) ++decimals;
    } else if (c == '.' || c == ',') {
      separatorSeen = true;
      decimals = 0;  // only the last separator marks the decimal point
    }
  }
  for (int i = 0; i < decimals; ++i) value = ToSingle(static_cast<double>(value) / 10);
  return value;
}

bool IsPlainTempoText(std::string_view text) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i == 0) return false;  // no digits before the point, or none at all
  if (i == text.size()) return true;
  if (text[i] != '.' && text[i] != ',') return false;
  const std::size_t fraction = ++i;
  while (i < text.size() && isDigit(text[i])) ++i;
  return i == text.size() && i > fraction;
}

std::string TempoToText(double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";  // also drops the sign of -0

  // to_chars is locale-independent (the window may have switched the C locale) and, in general form with
  // precision 15, rounds to 15 significant digits, drops trailing zeros and picks exponent notation
  // exactly outside 1e-4 <= |x| < 1e15, judged after the rounding.
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::general, 15);
  const std::string_view raw(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));

  std::string text;
  text.reserve(raw.size());
  const std::size_t e = raw.find('e');
  for (const char c : raw.substr(0, e)) text += (c == '.') ? decimalSeparator : c;
  if (e != std::string_view::npos) {
    // "e+15" -> "E15", "e-07" -> "E-7".
    std::string_view exponent = raw.substr(e + 1);
    text += 'E';
    if (exponent.front() == '-') text += '-';
    if (exponent.front() == '-' || exponent.front() == '+') exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    text += exponent;
  }
  return text;
}

}  // namespace velmaro
