#pragma once

// Lines on their way to the console pane when they come faster than the pane can show them.
//
// Drawing a line costs the window thread far more than making it, and a flood of dumped MIDI makes
// tens of thousands a second: shown one by one they would hold up the ticks. The backlog keeps the
// lines in order up to a bound; an echoed line (what came in at the MIDI input) that finds it full
// is only counted, and the count stands in the place of the lines it replaced as one line
// "... N more", so what the pane shows is still in the order it happened. The program's own notices
// are few and each one matters: they are always kept.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace velmaro {

// "... 12 more": stands for 12 lines that were not shown.
std::string MoreLinesLine(std::uint64_t count);

class ConsoleBacklog {
 public:
  explicit ConsoleBacklog(std::size_t capacity) : capacity_(capacity) {}

  enum class Kind { Notice, Echo };
  // Queues a line; an echo is counted instead when `capacity` lines wait already.
  void Add(std::string line, Kind kind);
  bool Empty() const { return entries_.empty(); }
  // Lines waiting, a count counted as the one line it becomes: at most capacity + 1 besides notices.
  std::size_t Size() const { return entries_.size(); }
  // The oldest `max` lines at most, oldest first, a count as its "... N more" line.
  std::vector<std::string> Take(std::size_t max);

 private:
  struct Entry {
    std::string text;
    std::uint64_t skipped = 0;  // not 0: this entry stands for that many lines not kept
  };
  std::size_t capacity_;
  std::deque<Entry> entries_;
};

}  // namespace velmaro
