// The run script's JACK tool against a real server: whether one runs, its ports, and a wait for a
// port that comes later; and its answers once the server is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>

#include "support/jack_peer.h"
#include "support/jack_server.h"
#include "support/jack_tool.h"

namespace {

using velmaro::test::JackPeer;
using velmaro::test::JackServer;
using velmaro::test::ListJackPorts;
using velmaro::test::RunJackTool;

bool Has(const std::vector<std::string>& ports, const std::string& port) {
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

TEST(JackTool, AnswersForARunningServerAndForNone) {
  std::optional<JackServer> server(std::in_place);
  JackPeer peer("peer", JackPeer::kInput | JackPeer::kOutput);
  EXPECT_EQ(RunJackTool("running").exitCode, 0);

  const auto list = ListJackPorts();
  ASSERT_TRUE(list.listed);
  EXPECT_TRUE(Has(list.ports, "peer:in")) << ::testing::PrintToString(list.ports);
  EXPECT_TRUE(Has(list.ports, "peer:out")) << ::testing::PrintToString(list.ports);
  EXPECT_FALSE(Has(list.ports, "late:in"));

  // A port that is not there yet: a short wait runs out; a wait already running when the port comes
  // sees it and ends at once, long before its bound.
  EXPECT_EQ(RunJackTool("wait-port late:in 0.2").exitCode, 1);
  auto waiting = std::async(std::launch::async, [] { return RunJackTool("wait-port late:in 60"); });
  JackPeer late("late", JackPeer::kInput);
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the wait never saw the port";
  EXPECT_EQ(waiting.get().exitCode, 0);
  EXPECT_EQ(RunJackTool("wait-port peer:out 0").exitCode, 0);

  late.close();
  peer.close();
  server.reset();
  EXPECT_EQ(RunJackTool("running").exitCode, 1);
  EXPECT_EQ(RunJackTool("running 0.3").exitCode, 1);
  EXPECT_FALSE(ListJackPorts().listed);
  EXPECT_EQ(RunJackTool("wait-port peer:in 0.2").exitCode, 1);
}

TEST(JackTool, WrongUsageIsTwo) {
  for (const char* arguments : {"", "list", "running soon", "running 1 2", "ports all", "wait-port",
                                "wait-port a:b -1", "wait-port a:b 1 2"}) {
    EXPECT_EQ(RunJackTool(arguments).exitCode, 2) << "velmaro-jack " << arguments;
  }
}

}  // namespace
