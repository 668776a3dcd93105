// What a new user meets in the first minutes: the window as laid out whatever the command line
// holds, a preferences "file" that is none, a failure while the program sets itself up.
#include <sys/stat.h>

#include <cstdlib>

#include "e2e_fixture.h"

namespace velmaro::e2e {
namespace {

TEST_F(EndToEnd, ToolkitOptionsOnTheCommandLineChangeNothing) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  app = std::make_unique<AppProcess>(
      folder.path(), display.name(),
      std::vector<std::string>{"-reverse", "-qwindowtitle", "Renamed", "-qwindowgeometry", "200x100+0+0"});
  const auto id = app->waitForWindow("Velmaro v0.01", 20s);
  ASSERT_TRUE(id) << "no window with the program's own title";
  const std::string geometry = app->xdotool("getwindowgeometry " + *id);
  EXPECT_NE(geometry.find("Geometry: 426x373"), std::string::npos) << geometry;
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(EndToEnd, AFifoAsPreferencesFileGivesTheErrorDialogAndThenTheWindow) {
  test::JackPeer korrin("korrin", test::JackPeer::kInput);
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  ASSERT_EQ(::mkfifo((folder.path() / "Velmaro.prefs").c_str(), 0600), 0);
  app = std::make_unique<AppProcess>(folder.path(), display.name());
  ASSERT_TRUE(app->waitForWindow("Velmaro", 20s)) << "no error dialog";
  app->xdotool("key --clearmodifiers Return");
  EXPECT_TRUE(app->waitForWindow("Velmaro v0.01", 20s)) << "no window after the dialog";
  EXPECT_EQ(app->close(10s), 0);
}

TEST_F(EndToEnd, AFailureWhileSettingUpIsReportedNotACrash) {
  test::JackPeer keys("keys", test::JackPeer::kOutput);
  // A sanitizer build insists on its runtime coming first among the preloaded libraries.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::map<std::string, std::string> env{
      {"LD_PRELOAD", VELMARO_NO_TIMERFD},
      {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
  app = std::make_unique<AppProcess>(folder.path(), display.name(), std::vector<std::string>{}, env);
  ASSERT_TRUE(app->waitForWindow("Anwendungsfehler", 20s)) << "no last-resort report";
  EXPECT_FALSE(app->waitForWindow("Velmaro v0.01", 200ms));
  app->xdotool("key --clearmodifiers Return");
  EXPECT_EQ(app->waitForExit(10s), 1);
}

}  // namespace
}  // namespace velmaro::e2e
