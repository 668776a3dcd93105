#pragma once
// JACK keeps everything of its servers in /dev/shm: the machine-wide registry of at most eight
// servers, each server's shared segments, its semaphores and its socket. Two servers that see the
// same /dev/shm share that registry, and a server that was killed leaves its entry behind for
// everyone. A process that runs its servers in a /dev/shm of its own shares nothing with the JACK
// servers of the machine (a musician's own, another test run's), and what its servers leave behind
// goes with the process.

#include <string>

namespace velmaro::sandbox {

// Gives this process, and every process it starts from now on, a /dev/shm of its own: a fresh tmpfs
// in a private mount namespace (inside a user namespace of its own where the process may not mount
// otherwise). A private XDG_RUNTIME_DIR inside it takes the sockets of servers that keep them there.
// Must be called while the process has a single thread (first thing in main). Returns an empty
// string on success, otherwise why there is no private namespace; VELMARO_PRIVATE_JACK=0 in the
// environment declines it on purpose.
std::string EnterPrivateJackNamespace();

// True once EnterPrivateJackNamespace() has succeeded in this process.
bool InPrivateJackNamespace();

// For a process that runs JACK servers without a private namespace: says so on standard error
// (once) and waits for a lock that every such process on the machine takes, so that they run one at
// a time. The lock is held until the process ends. Does nothing in a private namespace.
void TakeTurnWithSharedJack();

}  // namespace velmaro::sandbox
