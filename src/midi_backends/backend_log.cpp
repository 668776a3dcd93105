#include "midi_backends/backend_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace velmaro {

namespace {
std::atomic<BackendLogSink> g_sink{nullptr};
}  // namespace

void setBackendLogSink(BackendLogSink sink) noexcept {
  g_sink.store(sink, std::memory_order_release);
}

void logBackend(const char* format, ...) noexcept {
  const BackendLogSink sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length >= 0) {
    try {
      std::string line(static_cast<std::size_t>(length), '\0');
      std::vsnprintf(line.data(), line.size() + 1, format, again);
      sink(line.c_str());
    } catch (...) {
      // Out of memory for a log line: the line is lost, the caller goes on.
    }
  }
  va_end(again);
}

}  // namespace velmaro
