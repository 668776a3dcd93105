// What the kernel says about a running process, for the whole-program benchmarks: CPU time used
// (the run time of its threads, from /proc/<pid>/task/*/schedstat) and resident memory (VmRSS, from
// /proc/<pid>/status).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmaro::bench {

// CPU seconds the process has used so far (all its threads, to the nanosecond: the scheduler's own
// run time of each thread, where utime and stime are sampled at the tick and a thread that wakes
// briefly 750 times a second is charged whole ticks or none); -1 when it is gone.
inline double CpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  std::filesystem::directory_iterator it(tasks, error);
  if (error) return -1;
  unsigned long long ns = 0;
  for (const auto& task : it) {
    unsigned long long runNs = 0;
    if (std::ifstream(task.path() / "schedstat") >> runNs) ns += runNs;
  }
  return static_cast<double>(ns) / 1e9;
}

// Resident memory in kB; -1 when the process is gone.
inline long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Resident memory split by kind, in kB: anonymous (the process's own heap and stacks), file-backed
// (code and data of the executable and its libraries, fonts) and shared memory (for a JACK client,
// the server's segments it maps). Each -1 when the process is gone.
struct Resident {
  long anon = -1, file = -1, shmem = -1;
};

inline Resident ResidentSplit(pid_t pid) {
  Resident r;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("RssAnon:", 0) == 0) r.anon = std::stol(line.substr(8));
    if (line.rfind("RssFile:", 0) == 0) r.file = std::stol(line.substr(8));
    if (line.rfind("RssShmem:", 0) == 0) r.shmem = std::stol(line.substr(9));
  }
  return r;
}

// Proportional set size in kB: resident memory with each shared page divided among the processes
// that map it, so that JACK's shared memory counts once between all its clients, not in full for
// each. -1 when the process is gone.
inline long ProportionalKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

// A process's CPU share of one core over a stretch of wall time: start() then share().
class CpuShare {
 public:
  explicit CpuShare(pid_t pid) : pid_(pid) { start(); }
  void start() {
    cpu_ = CpuSeconds(pid_);
    wall_ = std::chrono::steady_clock::now();
  }
  // Percent of one core since start().
  double share() const {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    return wall > 0 ? 100.0 * (CpuSeconds(pid_) - cpu_) / wall : 0;
  }

 private:
  pid_t pid_;
  double cpu_ = 0;
  std::chrono::steady_clock::time_point wall_;
};

// The 1-minute load average: the benchmarks share their cores with whatever else runs.
inline double LoadAverage() {
  double load = -1;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

}  // namespace velmaro::bench
