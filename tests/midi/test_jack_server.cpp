// The private JACK server fixture itself: servers one after another in one process, each the
// default while it lives, and none left running afterwards; and the tests' other JACK clients leave
// nothing of theirs behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "midi_backends/jack_backend.h"
#include "sandbox/private_jack.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"
#include "support/jack_transport.h"

namespace {

using velmaro::test::JackPeer;
using velmaro::test::JackServer;
using namespace std::chrono_literals;

TEST(JackServerFixture, ServersRunOneAfterAnotherAndLeaveNothingBehind) {
  if (velmaro::test::testServerIsPipeWire()) GTEST_SKIP() << "checks jackd's server names; PipeWire has none";
  ::setenv("JACK_DEFAULT_SERVER", "outer", 1);
  std::string names[2];
  for (std::string& name : names) {
    JackServer server;
    name = server.name();
    EXPECT_STREQ(std::getenv("JACK_DEFAULT_SERVER"), server.name().c_str());
    JackPeer peer("peer", JackPeer::kInput);
    auto midi = velmaro::makeJackMidiBackend();
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi->outputDevices(), std::vector<std::string>{"peer:in"});  // a fresh server each time
    midi.reset();
    peer.close();
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_STREQ(std::getenv("JACK_DEFAULT_SERVER"), "outer");
    EXPECT_EQ(velmaro::makeJackMidiBackend(), nullptr);  // nothing answers any more
    ::setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    EXPECT_EQ(velmaro::makeJackMidiBackend(), nullptr);
    ::setenv("JACK_DEFAULT_SERVER", "outer", 1);
  }
  EXPECT_NE(names[0], names[1]);
  ::unsetenv("JACK_DEFAULT_SERVER");
}

// The file system on /dev/shm as this process sees it: "<type> <source>" of the mount on top.
std::string DevShmMount() {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string found;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, field;
    fields >> id >> parent >> device >> root >> mountPoint;
    if (mountPoint != "/dev/shm") continue;
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    found = type + " " + source;
  }
  return found;
}

// What a server of ours puts in /dev/shm (its socket among it) is in a fresh /dev/shm of this
// process alone; the process that started the test, like every JACK server of the machine, sees
// another one (where the system lets us look at it).
TEST(JackServerFixture, ServersLiveInADevShmOfTheProcessAlone) {
  if (!velmaro::sandbox::InPrivateJackNamespace()) GTEST_SKIP() << "no private JACK namespace here";
  if (velmaro::test::testServerIsPipeWire())
    GTEST_SKIP() << "checks jackd's files; PipeWire keeps none there";
  EXPECT_EQ(DevShmMount(), "tmpfs velmaro-private-jack");
  JackServer server;
  const std::string socket = "jack_" + server.name() + "_" + std::to_string(::getuid()) + "_0";
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + socket));

  const std::string outside = "/proc/" + std::to_string(::getppid()) + "/root/dev/shm";
  struct stat ours = {}, theirs = {};
  ASSERT_EQ(::stat("/dev/shm", &ours), 0);
  if (::stat(outside.c_str(), &theirs) != 0) return;  // a user namespace may not look outside
  EXPECT_NE(ours.st_dev, theirs.st_dev) << "one /dev/shm for both";
  std::error_code error;
  EXPECT_FALSE(std::filesystem::exists(outside + "/" + socket, error));
  EXPECT_FALSE(error) << error.message();
}

// The threads of this process now.
std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The tests' timebase master, gone while the transport rolls, leaves no thread of its client
// behind. One that did outlived the client it ran for, and the next wake-up ran into freed memory:
// a crash in one of libjack's threads, in the test process, long after the test's own work.
TEST(JackTransportMasterFixture, GoneWhileTheTransportRollsItLeavesNoThreadBehind) {
  JackServer server;
  // Another client keeps libjack's own process-wide set-up alive throughout, so that only the
  // master's threads come and go.
  JackPeer anchor("anchor", JackPeer::kInput);
  const std::size_t before = ThreadCount();
  {
    velmaro::test::JackTransportMaster master("timebase", 120);
    EXPECT_GT(ThreadCount(), before) << "the master's client runs no thread of its own";
    master.start();
    ASSERT_TRUE(master.waitRolling(true, 60s));
    ASSERT_TRUE(anchor.waitForCycles(2, 60s));  // its timebase callback has run
  }
  // Closing a client ends its threads before it returns: nothing to wait for.
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
