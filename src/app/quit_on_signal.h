// Ends the message loop cleanly on SIGTERM, SIGINT and SIGHUP, as closing the window does, so the
// MIDI ports are closed and the MIDI system is not left waiting for a client that is gone.
#pragma once

namespace velmaro {

// Call once, after the application object exists.
void QuitOnTerminationSignals();

}  // namespace velmaro
