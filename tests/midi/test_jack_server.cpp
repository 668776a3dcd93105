// The private JACK server fixture itself: servers one after another in one process, each the
// default while it lives, and none left running afterwards.

#include <gtest/gtest.h>

#include <cstdlib>

#include "midi/rtmidi_jack_backend.h"
#include "support/jack_peer.h"
#include "support/jack_server.h"

namespace {

using velmaro::test::JackPeer;
using velmaro::test::JackServer;

TEST(JackServerFixture, ServersRunOneAfterAnotherAndLeaveNothingBehind) {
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

}  // namespace
