/*
 * Builds the two error texts by appending to a string. They end a message by different rules, so
 * their full-stop checks are not interchangeable.
 */
#include "core/error_text.h"

#include <array>
#include <charconv>

namespace velmaro {
namespace {

std::string HexAddress(std::uintptr_t address) {
  // Two hex digits per byte hold the largest address, so to_chars cannot run out of room.
  std::array<char, 2 * sizeof(std::uintptr_t)> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), address, 16).ptr;
  std::string text(digits.data(), end);
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
  return text;
}

}  // namespace

std::string DialogText(std::string_view message) {
  std::string text(message);
  // Compared unsigned because plain char may be signed, which would sort UTF-8 bytes below '.'.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return text;
}

std::string LastResortText(std::string_view className, std::string_view moduleName, std::uintptr_t address,
                           std::string_view message) {
  std::string text = "Exception ";
  text += className;
  text += " in Modul ";
  text += moduleName;
  text += " bei ";
  text += HexAddress(address);
  text += ".\n";
  text += message;
  // Unlike DialogText, "Failed!" becomes "Failed!." here.
  if (!message.empty() && message.back() != '.') text += '.';
  text += '\n';
  return text;
}

}  // namespace velmaro
