#include "core/console_backlog.h"

#include <utility>

namespace velmaro {

std::string MoreLinesLine(std::uint64_t count) {
  return "... " + std::to_string(count) + " more";
}

void ConsoleBacklog::Add(std::string line, Kind kind) {
  if (kind == Kind::Notice || entries_.size() < capacity_) {
    entries_.push_back({std::move(line), 0});
    return;
  }
  // Full: counted at the end, so a line kept once there is room again comes after the count, as it
  // came after the lines counted.
  if (!entries_.empty() && entries_.back().skipped > 0) {
    ++entries_.back().skipped;
  } else {
    entries_.push_back({{}, 1});
  }
}

std::vector<std::string> ConsoleBacklog::Take(std::size_t max) {
  std::vector<std::string> lines;
  while (lines.size() < max && !entries_.empty()) {
    Entry& e = entries_.front();
    lines.push_back(e.skipped > 0 ? MoreLinesLine(e.skipped) : std::move(e.text));
    entries_.pop_front();
  }
  return lines;
}

}  // namespace velmaro
