#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace velmaro {

namespace {

[[noreturn]] void RaiseFromErrno(int err) {
  throw EInOutError(InOutCodeFromErrno(err));
}

// A write that stops short for want of room is a short write (101), whatever errno says.
bool IsShortOfRoom(int err) {
  return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result; the destructor then has nothing left to do.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::string TemporaryNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st = {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::size_t ReadFileBytes(const std::string& path, std::span<std::uint8_t> out) {
  // Only a regular file is a preferences file. A FIFO or a device would block the open or the read
  // (before the window even exists) or hand out bytes that were never saved: refuse it as a file
  // that may not be read. Non-blocking, so that the open of a FIFO returns at once; the type is
  // checked on what was opened, not on the name, which could change in between.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) RaiseFromErrno(errno);
  struct stat st = {};
  if (::fstat(fd.get(), &st) != 0) RaiseFromErrno(errno);
  if (!S_ISREG(st.st_mode)) RaiseFromErrno(EACCES);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseFromErrno(errno);
    }
    if (n == 0) throw EInOutError(kInOutReadPastEnd);
    got += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0) RaiseFromErrno(errno);
  return got;
}

void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> bytes) {
  mode_t mode = 0666;  // less the umask, as for any new file
  bool keepMode = false;
  struct stat old = {};
  if (::stat(path.c_str(), &old) == 0) {
    // Only a regular file is replaced: a FIFO or a device of that name is not ours to remove.
    if (!S_ISREG(old.st_mode)) RaiseFromErrno(EACCES);
    // Replacing must not get round what the old file allows: test it for writing (no truncation).
    const int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) RaiseFromErrno(errno);
    ::close(probe);
    mode = old.st_mode & 07777;
    keepMode = true;
  }

  const std::string temp = TemporaryNameFor(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) RaiseFromErrno(errno);
  int code = 0;
  if (keepMode && ::fchmod(fd.get(), mode) != 0) code = InOutCodeFromErrno(errno);
  std::size_t put = 0;
  while (code == 0 && put < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      code = n == 0 || IsShortOfRoom(errno) ? kInOutDiskFull : InOutCodeFromErrno(errno);
    else
      put += static_cast<std::size_t>(n);
  }
  if (code == 0 && ::fsync(fd.get()) != 0)
    code = IsShortOfRoom(errno) ? kInOutDiskFull : InOutCodeFromErrno(errno);
  if (fd.close() != 0 && code == 0) code = IsShortOfRoom(errno) ? kInOutDiskFull : InOutCodeFromErrno(errno);
  if (code == 0 && ::rename(temp.c_str(), path.c_str()) != 0) code = InOutCodeFromErrno(errno);
  if (code != 0) {
    ::unlink(temp.c_str());
    throw EInOutError(code);
  }
}

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) RaiseFromErrno(n < 0 ? errno : ENOENT);
  const std::string exe(buf, static_cast<std::size_t>(n));
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

}  // namespace velmaro
