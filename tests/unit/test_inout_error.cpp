#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "core/inout_error.h"

namespace velmaro {
namespace {

TEST(InOutError, MessagePerCode) {
  struct Case {
    int code;
    std::string message;
  };
  const Case kCases[] = {
      {2, "Datei nicht gefunden"},
      {3, "Ungültiger Dateiname"},
      {4, "Zu viele geöffnete Dateien"},
      {5, "Dateizugriff verweigert"},
      {100, "Versuch hinter dem Dateiende zu lesen"},
      {101, "Zu wenig Speicherplatz"},
      {106, "Ungültige numerische Eingabe"},
      {32, "E/A-Fehler 32"},
      {0, "E/A-Fehler 0"},
      {-7, "E/A-Fehler -7"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(InOutErrorMessage(c.code), c.message) << c.code;
    const EInOutError error(c.code);
    EXPECT_EQ(error.code(), c.code);
    EXPECT_EQ(std::string(error.what()), c.message);
  }
  // The German texts are UTF-8: "ü" is two bytes.
  EXPECT_EQ(InOutErrorMessage(3), "Ung\xC3\xBCltiger Dateiname");
}

TEST(InOutError, CodeFromErrno) {
  struct Case {
    int err;
    int code;
  };
  const Case kCases[] = {
      {ENOENT, 2},
      {ENOTDIR, 3},
      {ENAMETOOLONG, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EROFS, 5},
      {EISDIR, 5},
      {ENOSPC, 101},
#ifdef EDQUOT
      {EDQUOT, 101},
#endif
      {EBUSY, EBUSY},
      {ETXTBSY, ETXTBSY},
      // A disk's I/O error and an interrupted call must not pass for "access denied" (EIO is 5)
      // or "too many open files" (EINTR is 4).
      {EIO, 1117},
      {EINTR, 1004},
  };
  for (const auto& c : kCases) EXPECT_EQ(InOutCodeFromErrno(c.err), c.code) << c.err;
}

}  // namespace
}  // namespace velmaro
