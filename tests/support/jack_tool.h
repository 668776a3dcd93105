#pragma once
// Runs the project's JACK tool (velmaro-jack, the one the run script uses) against the server that
// JACK_DEFAULT_SERVER names, and hands back what it printed and its exit code.

#include <string>
#include <vector>

namespace velmaro::test {

struct ToolRun {
  int exitCode = -1;  // -1: it did not run or did not exit normally
  std::string output;
};

// `arguments` go to the tool as one shell word list; stderr is dropped.
ToolRun RunJackTool(const std::string& arguments);

// The server's ports, one full name each, as `velmaro-jack ports` lists them. `listed` holds only
// when the tool ran and exited 0, so a missing tool or server never reads as a server without ports.
struct PortList {
  bool listed = false;  // the tool ran and answered
  std::vector<std::string> ports;
};
PortList ListJackPorts();

}  // namespace velmaro::test
