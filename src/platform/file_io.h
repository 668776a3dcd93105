// Files of bytes and the executable's folder. Failures raise EInOutError with the code the error
// dialog turns into its message: the system's error for open, read, write, rename and close
// (through InOutCodeFromErrno), 100 for a file shorter than asked, 101 for a short write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/inout_error.h"

namespace velmaro {

// Whether something that is not a folder exists at path (links followed).
bool FileExists(const std::string& path);

// Reads exactly out.size() bytes from the start of the file, no more. A shorter file raises
// EInOutError(100) with the bytes it had already placed in out; anything but a regular file (a FIFO,
// a device) raises EInOutError(5) without waiting for it. Returns out.size().
std::size_t ReadFileBytes(const std::string& path, std::span<std::uint8_t> out);

// Replaces the file at path with bytes: they go into a temporary file beside it, which is flushed to
// the disk and then renamed over the target, so a failure part-way leaves the old file whole (and
// no temporary behind). A target that exists but may not be written is refused with its own error
// (a read-only file gives 5, and so does anything but a regular file) rather than replaced. The new file
// keeps the old one's permissions.
void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes);

// The folder of the running executable, without a trailing separator ("" for the root).
std::string ExecutableFolder();

// folder + '/' + name.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace velmaro
