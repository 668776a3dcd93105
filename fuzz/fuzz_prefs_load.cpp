// The preferences file as anything a disk may hold: the input is written whole as the file beside
// the executable, then a fresh window starts up, runs the transmitter for a moment and saves.
//
// Whatever the file holds, start-up ends (at most one error, and that through the error dialog),
// the record keeps the bytes it read, only controller messages are ever sent, and saving again keeps
// the file's two gaps as they were.
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/prefs_record.h"
#include "form_harness.h"
#include "fuzz_check.h"
#include "platform/tbutton.h"

using namespace velmaro;
using velmaro::fuzz::FuzzWindow;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One folder for the whole run: each input overwrites the one file in it. Removed when the run ends.
std::unique_ptr<QTemporaryDir> folder;

std::string PrefsPath() {
  return folder->path().toStdString() + "/Velmaro.prefs";
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartOffscreenApplication();
  // Saving flushes the file to the disk, about 10 ms on a real one: memory-backed where the system
  // has such a folder, so that the fuzzer spends its time in our code.
  const bool inMemory = QFileInfo("/dev/shm").isDir() && QFileInfo("/dev/shm").isWritable();
  folder = inMemory ? std::make_unique<QTemporaryDir>("/dev/shm/velmaro-fuzz-XXXXXX")
                    : std::make_unique<QTemporaryDir>();
  FUZZ_CHECK(folder->isValid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteFile(PrefsPath(), data, size);

  // The record as far as the file filled it; a short file leaves the rest as the program's own zeros.
  std::array<std::uint8_t, kPrefsRecordSize> expected{};
  std::copy_n(data, std::min(size, kPrefsRecordSize), expected.begin());
  FUZZ_CHECK(EncodePrefs(DecodePrefs(expected)) == expected);

  FuzzWindow window;
  window.Start(folder->path().toStdString());
  // Start-up is one handler: it ends at its first error, and a file too short to read is one.
  FUZZ_CHECK(window.errors.shown.size() <= 1);
  if (size < kPrefsRecordSize) FUZZ_CHECK(window.errors.shown.size() == 1);
  // Compared as bytes: a stored tempo may be NaN, which no float comparison finds equal.
  FUZZ_CHECK(EncodePrefs(window.form->state.prefs) == expected);

  // A moment of transmitting at whatever tempo and channel the file set.
  window.timers.advance(200);
  window.CheckSent();

  // Saving writes the record from the controls, and keeps the gaps the file had.
  window.form->saveDefaultsButton->Click();
  const Bytes saved = ReadFile(PrefsPath());
  if (saved.size() == kPrefsRecordSize) {
    for (const std::size_t gap : {6u, 7u, 14u, 15u}) FUZZ_CHECK(saved[gap] == expected[gap]);
  } else {
    FUZZ_CHECK(!window.errors.shown.empty());  // only a failed save leaves another file behind
  }
  return 0;
}
