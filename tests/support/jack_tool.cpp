/*
 * Runs the tool through a shell, collecting its standard output and exit code, and splits the port
 * listing into lines.
 */
#include "support/jack_tool.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace velmaro::test {

ToolRun RunJackTool(const std::string& arguments) {
  ToolRun run;
  const std::string command = std::string("'") + VELMARO_JACK_TOOL + "' " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) run.output += buf.data();
  const int status = ::pclose(pipe);
  // A tool ended by a signal keeps the initial -1.
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

PortList ListJackPorts() {
  PortList list;
  const ToolRun run = RunJackTool("ports");
  // Lines printed before a failing exit are still returned, so check `listed` first.
  list.listed = run.exitCode == 0;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) list.ports.push_back(line);
  }
  return list;
}

}  // namespace velmaro::test
