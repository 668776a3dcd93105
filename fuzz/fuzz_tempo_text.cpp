// The tempo field's text both ways.
//
// Every input is first read whole by ParseBpm, which must take any bytes and give a tempo that is
// neither negative nor NaN. The input then also picks a value and a decimal separator:
//   byte 0      bit 0: ',' instead of '.'; bit 1: the value is k / 16 rather than raw double bits;
//               bit 2: k is negative
//   bytes 1..8  the double's bits (little-endian), or in bytes 1..3 the magnitude of k (below 2^24)
// and TempoToText must write it in the documented shape and ParseBpm read it back as documented.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/tempo_text.h"
#include "fuzz_check.h"

using velmaro::ParseBpm;
using velmaro::TempoToText;

namespace {

// One rounding to single precision loses at most this much, relative (round to nearest).
constexpr double kSingleUlp = 1.0 / (1 << 24);

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

void CheckNonFinite(double x, const std::string& text) {
  FUZZ_CHECK(text == (std::isnan(x) ? "NAN" : x < 0 ? "-INF" : "INF"));
  FUZZ_CHECK(ParseBpm(text) == 0);  // no digits
}

// The shape of a plain text: optional "-", digits without a leading zero (except a lone "0" before
// the separator), optionally the separator and digits not ending in "0".
void CheckPlainShape(const std::string& text, char separator) {
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  const std::size_t point = rest.find(separator);
  const std::string_view whole = rest.substr(0, point);
  FUZZ_CHECK(!whole.empty());
  for (const char c : whole) FUZZ_CHECK(IsDigit(c));
  FUZZ_CHECK(whole.size() == 1 || whole.front() != '0');
  if (point == std::string_view::npos) return;
  const std::string_view fraction = rest.substr(point + 1);
  FUZZ_CHECK(!fraction.empty() && fraction.back() != '0');
  for (const char c : fraction) FUZZ_CHECK(IsDigit(c));
}

void CheckFinite(double x, const std::string& text, char separator) {
  if (x == 0) {
    FUZZ_CHECK(text == "0");
    return;
  }
  FUZZ_CHECK((text.front() == '-') == (x < 0));
  const char other = separator == '.' ? ',' : '.';
  FUZZ_CHECK(text.find(other) == std::string::npos);

  const double magnitude = std::fabs(x);
  const bool exponent = text.find('E') != std::string::npos;
  // Away from the two borders, where rounding to 15 digits can carry across them, the form is certain.
  if (magnitude >= 1e-4 && magnitude < 9.99999999999999e14) FUZZ_CHECK(!exponent);
  if (magnitude >= 1e15 || magnitude < 9.99999999999999e-5) FUZZ_CHECK(exponent);
  const float back = ParseBpm(text);
  if (exponent) return;  // reads back as mantissa and exponent digits run together: no tempo to compare
  CheckPlainShape(text, separator);

  // The digits, read as one whole number, and how many of them are significant.
  std::uint64_t digits = 0;
  int significant = 0;
  for (const char c : text) {
    if (!IsDigit(c)) continue;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    if (digits != 0) ++significant;
  }
  FUZZ_CHECK(significant <= 15);

  // Reading back rounds to single precision once per significant digit and once per decimal: at most
  // 15 + 19 roundings (the smallest plain text, 0.0001 with 15 significant digits, has 19 decimals),
  // besides the 15-digit rounding of the text itself.
  FUZZ_CHECK(std::fabs(static_cast<double>(back) - magnitude) <= 36 * kSingleUlp * magnitude);

  // Exact round trip: a multiple of 1/16 that is a single-precision value and whose digits form a whole
  // number up to 2^24. The digits then accumulate without rounding, and each division by 10 on the way
  // back lands on a multiple of 2^-j below 2^24 / 10^j (j decimals left), which single precision holds.
  const bool sixteenths = std::nearbyint(magnitude * 16) == magnitude * 16;
  const bool single = static_cast<double>(static_cast<float>(magnitude)) == magnitude;
  if (sixteenths && single && digits <= (1u << 24)) FUZZ_CHECK(back == static_cast<float>(magnitude));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const float parsed = ParseBpm(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(!std::isnan(parsed) && !std::signbit(parsed));
  if (size == 0) return 0;

  const std::uint8_t mode = data[0];
  const char separator = (mode & 1) ? ',' : '.';
  double x = 0;
  if (mode & 2) {
    std::uint32_t k = 0;
    for (std::size_t i = 1; i < 4 && i < size; ++i) k |= static_cast<std::uint32_t>(data[i]) << (8 * (i - 1));
    x = static_cast<double>(k) / 16 * ((mode & 4) ? -1 : 1);
  } else {
    std::uint8_t bits[8] = {};
    std::memcpy(bits, data + 1, size - 1 < 8 ? size - 1 : 8);
    std::uint64_t raw = 0;
    for (int i = 7; i >= 0; --i) raw = raw << 8 | bits[i];
    std::memcpy(&x, &raw, sizeof x);
  }

  const std::string text = TempoToText(x, separator);
  FUZZ_CHECK(!text.empty() && text.size() <= 24);
  if (std::isfinite(x)) {
    CheckFinite(x, text, separator);
  } else {
    CheckNonFinite(x, text);
  }
  return 0;
}
