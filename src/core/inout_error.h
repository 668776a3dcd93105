#pragma once

// File errors: an error code and the run-time library's German message for it, which the error dialog
// shows as it stands.

#include <stdexcept>
#include <string>

namespace velmaro {

// Codes the file operations raise on their own, apart from the system's.
inline constexpr int kInOutReadPastEnd = 100;     // fewer bytes could be read than were asked for
inline constexpr int kInOutDiskFull = 101;        // fewer bytes could be written than were given
inline constexpr int kInOutInvalidNumeric = 106;  // kept for the message table
inline constexpr int kInOutDeviceError = 1117;    // a disk's I/O error (EIO), as the platform numbers it

// The message for a code; a code without a message of its own reads "E/A-Fehler <code>".
std::string InOutErrorMessage(int code);

// The code for a POSIX errno value: the meanings that have a message of their own map onto it (missing
// file 2, bad name 3, too many open files 4, access denied 5, disk full 101); any other errno value is
// passed on as the code and shown by number.
int InOutCodeFromErrno(int err);

class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace velmaro
