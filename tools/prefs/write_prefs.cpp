// velmaro-write-prefs FILE BPM: writes a preferences file that starts the program sending at BPM.

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "prefs/sending_prefs.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  const float bpm = argc == 3 ? std::strtof(argv[2], &end) : 0;
  // The argc test comes first because end stays null unless strtof ran; "abc" leaves end at the
  // start of the text, "120x" at the x.
  if (argc != 3 || end == argv[2] || *end != '\0') {
    std::fprintf(stderr, "usage: velmaro-write-prefs FILE BPM\n");
    return 2;
  }
  const auto bytes = velmaro::SendingPrefs(bpm);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing here makes a failed open or write show in the exit code; the destructor would drop
  // it.
  if (!out.flush()) {
    std::fprintf(stderr, "velmaro-write-prefs: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
