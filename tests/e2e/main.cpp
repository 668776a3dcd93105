// The end-to-end tests' JACK servers, and the program under test with them, run in a /dev/shm of
// their own, entered while the process has one thread.
#include <gtest/gtest.h>

#include "sandbox/private_jack.h"

int main(int argc, char** argv) {
  velmaro::sandbox::EnterPrivateJackNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
