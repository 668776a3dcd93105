#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/tempo_text.h"

namespace velmaro {
namespace {

TEST(ParseBpm, ReadsDigitsAndTheLastSeparator) {
  struct Case {
    std::string text;
    float bpm;
  };
  const Case kCases[] = {
      {"150.000", 150},
      {"150.25", 150.25f},
      {"150,25", 150.25f},  // either separator, whatever the locale
      {"", 0},
      {".", 0},
      {",", 0},
      {"1.5.0", 15},  // only the last separator marks the decimal point
      {"1,5.0", 15},
      {" 150", 150},
      {"150 ", 150},
      {"15x0", 150},
      {"-0.25", 0.25f},  // the minus sign is skipped: never negative
      {"1\xC3\xA9"
       "50",
       150},  // bytes above 127 are skipped
      {"142.0625", 142.0625f},
      {"0.0625", 0.0625f},
      {".5", 0.5f},
      {"5.", 5},
      {"abc", 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseBpm(c.text), c.bpm) << '"' << c.text << '"';
}

TEST(ParseBpm, RunningValueIsSinglePrecision) {
  // 16777217 does not fit single precision: the running value ties to the even 16777216 before the next
  // digit, so the result is 167772160, not the 167772176 that a double running value would give.
  EXPECT_EQ(ParseBpm("167772170"), 167772160.0f);
  // Far too many digits overflow to infinity rather than failing.
  EXPECT_EQ(ParseBpm(std::string(50, '9')), std::numeric_limits<float>::infinity());
}

TEST(IsPlainTempoText, DigitsWithAtMostOneSeparatorAndDigitsAfterIt) {
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {
      {"132.4", true},  {"132,4", true},    {"150.000", true}, {"7", true},       {"0", true},
      {"", false},      {"1", true},        {"13", true},      {"132.4.", false}, {"132,4,", false},
      {"1.5.0", false}, {"132.", false},    {".5", false},     {",", false},      {"abc", false},
      {"1e3", false},   {"-0.25", false},   {" 150", false},   {"150 ", false},   {"15x0", false},
      {"1E15", false},  {"150\xc2", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainTempoText(c.text), c.plain) << c.text;
}

TEST(TempoToText, GeneralFormWith15SignificantDigits) {
  struct Case {
    double value;
    char separator;
    std::string text;
  };
  const Case kCases[] = {
      {150.25, '.', "150.25"},
      {150.25, ',', "150,25"},
      {150, '.', "150"},
      {150, ',', "150"},
      {-0.25, '.', "-0.25"},
      {-0.25, ',', "-0,25"},
      {0, '.', "0"},
      {-0.0, '.', "0"},
      {static_cast<double>(133.33333f), '.', "133.33332824707"},  // the float shown in full
      {199.833465576171875, '.', "199.833465576172"},
      {142.0625, ',', "142,0625"},
      {0.1, '.', "0.1"},
      {123456789.123456789, '.', "123456789.123457"},
      {6000, '.', "6000"},
      // Plain notation from 0.0001 up to, not including, 1e15.
      {0.0001, '.', "0.0001"},
      {-0.0001, '.', "-0.0001"},
      {999999999999999, '.', "999999999999999"},
      {0.00009999, '.', "9.999E-5"},
      {1e15, '.', "1E15"},
      {999999999999999.9, '.', "1E15"},  // decided after rounding to 15 digits
      {1.5e20, ',', "1,5E20"},
      {-2.5e-7, '.', "-2.5E-7"},
      {1e100, '.', "1E100"},
      {std::numeric_limits<double>::infinity(), '.', "INF"},
      {-std::numeric_limits<double>::infinity(), '.', "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), '.', "NAN"},
  };
  for (const auto& c : kCases) EXPECT_EQ(TempoToText(c.value, c.separator), c.text) << c.value;
}

TEST(TempoToText, PlainTextsReadBackAsTheValue) {
  // What a step writes, the change handler reads back: stepped tempos survive the round trip.
  for (const double value : {0.25, 149.0, 142.0625, 150.5, 6000.0, 0.0625, 199.833465576171875}) {
    for (const char separator : {'.', ','}) {
      EXPECT_EQ(ParseBpm(TempoToText(value, separator)), static_cast<float>(value)) << value << separator;
    }
  }
}

TEST(TempoToText, ExponentAndNonFiniteTextsReadBackByTheDigitRule) {
  // Outside the plain range the text is not meant to round-trip, only to read safely: the "E" and any
  // sign are skipped, the exponent's digits join the mantissa's, and texts without digits read as 0.
  struct Case {
    double value;
    float readBack;
  };
  const Case kCases[] = {
      {1e15, 115},
      {1.5e20, 1.52f},
      {-2.5e-7, 2.57f},
      {0.00009999, 9.9995f},
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : kCases) {
    for (const char separator : {'.', ','}) {
      EXPECT_FLOAT_EQ(ParseBpm(TempoToText(c.value, separator)), c.readBack) << c.value;
    }
  }
}

}  // namespace
}  // namespace velmaro
