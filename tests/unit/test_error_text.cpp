/*
 * Checks the two ways an error message becomes text for the user: a dialog text that may gain a
 * full stop, and a two-line German report naming exception class, module and address. Their
 * full-stop rules differ, so the same message can end differently in each: "Stop!" gains one only
 * in the report.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/error_text.h"

namespace velmaro {
namespace {

// Only the last byte decides, and an empty message stays empty. The comparison must be unsigned:
// 0x9F as a signed char is -97, which would sort before '.' and leave the word without its full
// stop.
TEST(DialogText, FullStopWhenTheLastByteSortsAfterIt) {
  struct Case {
    std::string message;
    std::string text;
  };
  const Case kCases[] = {
      {"Invalid device ID", "Invalid device ID."},
      {"Versuch hinter dem Dateiende zu lesen", "Versuch hinter dem Dateiende zu lesen."},
      {"E/A-Fehler 32", "E/A-Fehler 32."},
      {"", ""},
      {"Done.", "Done."},
      {"ERROR!", "ERROR!"},  // '!' sorts before '.'
      {"a,", "a,"},
      {"a-", "a-"},                                   // '-' is 0x2D, just before '.'
      {"a/", "a/."},                                  // '/' is 0x2F, just after
      {"Gr\xC3\xB6\xC3\x9F", "Gr\xC3\xB6\xC3\x9F."},  // a byte above 127 sorts after '.', unsigned
  };
  for (const auto& c : kCases) EXPECT_EQ(DialogText(c.message), c.text) << c.message;
}

// The address is upper-case hexadecimal padded with zeros to eight digits, so 0xABCDEF prints as
// 00ABCDEF. An empty message gains no full stop and leaves a blank second line.
TEST(LastResortText, Format) {
  struct Case {
    const char* className;
    const char* module;
    std::uintptr_t address;
    std::string message;
    std::string text;
  };
  const Case kCases[] = {
      {"EMidiInputError", "velmaro", 0x0040A1B2, "Invalid device ID",
       "Exception EMidiInputError in Modul velmaro bei 0040A1B2.\nInvalid device ID.\n"},
      {"EInOutError", "velmaro", 0xABCDEF, "Done.",
       "Exception EInOutError in Modul velmaro bei 00ABCDEF.\nDone.\n"},
      // Unlike the dialog, any last character other than '.' gains one.
      {"E", "m", 0xFFFFFFFF, "Stop!", "Exception E in Modul m bei FFFFFFFF.\nStop!.\n"},
      {"E", "m", 0, "", "Exception E in Modul m bei 00000000.\n\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LastResortText(c.className, c.module, c.address, c.message), c.text) << c.message;
  }
}

// Eight digits are a minimum width, not a limit: this address needs ten.
TEST(LastResortText, WideAddressKeepsAllItsDigits) {
  if constexpr (sizeof(std::uintptr_t) < 8) GTEST_SKIP() << "32-bit addresses";
  EXPECT_EQ(LastResortText("E", "m", static_cast<std::uintptr_t>(0x12345678ABull), "x"),
            "Exception E in Modul m bei 12345678AB.\nx.\n");
}

}  // namespace
}  // namespace velmaro
