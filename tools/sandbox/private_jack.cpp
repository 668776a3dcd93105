#include "private_jack.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmaro::sandbox {

namespace {

bool g_private = false;
std::string g_whyShared = "the process never asked for a private JACK namespace";

std::string Failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

std::string Enter() {
  if (const char* wanted = std::getenv("VELMARO_PRIVATE_JACK"); wanted && std::strcmp(wanted, "0") == 0) {
    return "VELMARO_PRIVATE_JACK=0";
  }
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // Whoever may mount (root, or a process with CAP_SYS_ADMIN) needs only a mount namespace. Anyone
  // else gets one inside a user namespace of its own, where it keeps its own user and group ids.
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return Failed("unshare");
    const std::string uidMap = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
    const std::string gidMap = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
    if (!WriteProcFile("/proc/self/setgroups", "deny") || !WriteProcFile("/proc/self/uid_map", uidMap) ||
        !WriteProcFile("/proc/self/gid_map", gidMap)) {
      return Failed("user namespace id maps");
    }
  }
  // Our mounts must not travel back to the machine's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Failed("mount --make-rprivate /");
  if (::mount("velmaro-private-jack", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    return Failed("mount tmpfs on /dev/shm");
  }
  // A PipeWire daemon and its JACK library meet at sockets in XDG_RUNTIME_DIR; the machine's one
  // belongs to the user's own session.
  const char* runtime = "/dev/shm/runtime";
  if (::mkdir(runtime, 0700) != 0) return Failed("mkdir /dev/shm/runtime");
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);
  ::unsetenv("PIPEWIRE_RUNTIME_DIR");
  ::unsetenv("PIPEWIRE_REMOTE");
  return {};
}

}  // namespace

std::string EnterPrivateJackNamespace() {
  if (g_private) return {};
  std::string why = Enter();
  g_private = why.empty();
  if (!g_private) g_whyShared = why;
  return why;
}

bool InPrivateJackNamespace() {
  return g_private;
}

void TakeTurnWithSharedJack() {
  static int lock = -1;
  if (g_private || lock >= 0) return;
  std::fprintf(stderr,
               "velmaro: no private JACK namespace (%s): JACK servers share /dev/shm with the machine's, "
               "so processes that run them take turns\n",
               g_whyShared.c_str());
  const char* path = "/tmp/velmaro-shared-jack.lock";
  lock = ::open(path, O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) lock = ::open(path, O_RDONLY | O_CLOEXEC);
  if (lock < 0) {
    std::fprintf(stderr, "velmaro: cannot open %s: %s; running without a turn\n", path, std::strerror(errno));
    return;
  }
  while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
}

}  // namespace velmaro::sandbox
