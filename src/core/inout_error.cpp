#include "core/inout_error.h"

#include <cerrno>

namespace velmaro {

std::string InOutErrorMessage(int code) {
  switch (code) {
    case 2:
      return "Datei nicht gefunden";
    case 3:
      return "Ungültiger Dateiname";
    case 4:
      return "Zu viele geöffnete Dateien";
    case 5:
      return "Dateizugriff verweigert";
    case kInOutReadPastEnd:
      return "Versuch hinter dem Dateiende zu lesen";
    case kInOutDiskFull:
      return "Zu wenig Speicherplatz";
    case kInOutInvalidNumeric:
      return "Ungültige numerische Eingabe";
    default:
      return "E/A-Fehler " + std::to_string(code);
  }
}

int InOutCodeFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kInOutDiskFull;
    case EIO:
      return kInOutDeviceError;
    default:
      // Passed on as it is, unless its number is a code with a message of its own: EINTR is 4 and
      // must not read "Zu viele geöffnete Dateien". Those show as "E/A-Fehler" with 1000 added.
      for (const int own : {2, 3, 4, 5, kInOutReadPastEnd, kInOutDiskFull, kInOutInvalidNumeric}) {
        if (err == own) return 1000 + err;
      }
      return err;
  }
}

EInOutError::EInOutError(int code) : std::runtime_error(InOutErrorMessage(code)), code_(code) {}

}  // namespace velmaro
