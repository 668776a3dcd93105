#pragma once
// Where the backends' log lines go. The backends know no logging framework: each line goes to the
// one sink installed here, which the component layer points at its logging category. Without a
// sink the lines are dropped.
//
// Lines come from the backends' callers, from the MIDI system's notification threads and from the
// JACK client's set-up thread, never from a real-time thread: formatting a line allocates. (A
// shutdown notice, which JACK may deliver on its real-time thread, is kept and logged later by the
// window thread.)

namespace velmaro {

using BackendLogSink = void (*)(const char* line) noexcept;

// Replaces the sink (nullptr drops the lines from here on).
void setBackendLogSink(BackendLogSink sink) noexcept;

// Formats like printf and hands the line to the sink, if there is one.
void logBackend(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace velmaro
