#pragma once
// Ending the processes we start (X servers, JACK servers, the program under test) and waiting for
// them, bounded: a test or a script must never hang on a child that does not go.

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace velmaro::sandbox {

// Waits at most `timeout` for the child to end and reaps it: its exit code (128 + the signal for
// one killed by a signal), or nothing when it still runs (or is no child of ours).
std::optional<int> WaitForChild(pid_t pid, std::chrono::milliseconds timeout);

// Sends `signal` and waits at most `grace` for the child to end; kills it outright when it does not.
// Returns how it ended.
std::optional<int> EndChild(pid_t pid, int signal, std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace velmaro::sandbox
