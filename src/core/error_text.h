#pragma once

// The texts of the two ways an error reaches the user.

#include <cstdint>
#include <string>
#include <string_view>

namespace velmaro {

// The message shown for an error that carries none of its own.
inline constexpr std::string_view kUnknownErrorMessage = "Unknown error";

// The standard error dialog's text: the message, with "." appended when it is not empty and its last
// byte sorts after "." (as an unsigned byte). "Invalid device ID" gains a full stop; a message ending in
// "." or "!" (or any byte below ".") stands unchanged.
std::string DialogText(std::string_view message);

// The last-resort report for an error while the window is built:
//   "Exception <className> in Modul <moduleName> bei <address>." "\n" "<message><.>" "\n"
// where <address> is the address in uppercase hexadecimal, zero-padded to 8 digits (wider only when the
// value needs more), and <.> is "." when the message is not empty and does not already end in ".".
std::string LastResortText(std::string_view className, std::string_view moduleName, std::uintptr_t address,
                           std::string_view message);

}  // namespace velmaro
