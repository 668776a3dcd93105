// The console's opening text: what the program is, then how to use it.
#pragma once

#include <string>

namespace velmaro {

// Every line is at most 57 characters, so it fits the console without wrapping.
std::string InitialConsoleText();

}  // namespace velmaro
