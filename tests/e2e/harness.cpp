#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sandbox/child_process.h"

extern char** environ;

namespace velmaro::e2e {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Returns as soon as the child is started; the caller has to wait for the pid. An empty workdir or
// errorLog leaves that setting inherited.
pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
            const std::string& workdir = {}, const std::string& errorLog = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto key = entry.substr(0, entry.find('='));
    // Drops inherited entries that extraEnv replaces, so each such name occurs once. With
    // DISPLAY=:0 inherited and :99 given, the child sees only :99.
    if (!extraEnv.count(key)) env.push_back(entry);
  }
  for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  // These pointers refer into argv and env, so neither vector may change before the spawn call.
  // Both arrays must end in a null pointer.
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order they are added: a relative log path is opened before the
  // directory change and so resolves against this process's directory.
  if (!errorLog.empty())
    posix_spawn_file_actions_addopen(&actions, 2, errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
  pid_t pid = -1;
  // The error comes back as the return value, and the actions are destroyed before the throw so
  // that they are released on both paths.
  const int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

}  // namespace

// The exit status is discarded and standard error is not collected, so a command that fails
// silently looks like one that found nothing: an empty string.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), pipe)) out += buf.data();
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TempFolder::TempFolder() {
  // mkdtemp writes the chosen name over the X characters, so it needs a modifiable string, which
  // then holds the real path.
  std::string pattern = (fs::temp_directory_path() / "velmaro-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // A folder without owner write permission could not be emptied, so the rights are added back
  // first. Errors go to ec, which is ignored, instead of being thrown out of a destructor.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path VelmaroExecutable() {
  return VELMARO_EXECUTABLE;
}

AppProcess::AppProcess(const fs::path& folder, const std::string& display,
                       const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const fs::path& errorLog)
    : display_(display) {
  const fs::path exe = folder / "velmaro";
  fs::copy_file(VelmaroExecutable(), exe, fs::copy_options::overwrite_existing);
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> environment = env;
  // Set after copying env, so these two win over the caller's values. The xcb platform gives the
  // program X11 windows, which xdotool can find.
  environment["DISPLAY"] = display;
  environment["QT_QPA_PLATFORM"] = "xcb";
  pid_ = Spawn(argv, environment, folder.string(), errorLog.string());
}

AppProcess::~AppProcess() {
  // A program killed outright leaves JACK waiting for its clients, which stalls the next test's
  // clients for seconds: ask it to end as a user would, and kill it only if it does not.
  if (pid_ > 0 && !exitCode_) {
    sandbox::EndChild(pid_, SIGTERM);
  }
}

std::optional<std::string> AppProcess::findWindow(const std::string& title) {
  // The anchors keep longer titles from matching. The search covers the whole display and is not
  // limited to this pid.
  const std::string id = xdotool("search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::string> AppProcess::waitForWindow(const std::string& title,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looks before checking the deadline, so even a zero timeout gets one search.
    if (auto id = findWindow(title)) return id;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);  // polling the X server for the window, bounded above
  }
}

std::vector<std::string> AppProcess::visibleWindows() {
  std::vector<std::string> ids;
  std::istringstream lines(xdotool("search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null"));
  for (std::string id; std::getline(lines, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

std::string AppProcess::xdotool(const std::string& args) {
  // The shell parses args, so callers can add pipes and redirections but must quote text
  // themselves. DISPLAY is set for the xdotool command alone.
  return Capture("DISPLAY=" + display_ + " xdotool " + args);
}

void AppProcess::click(const std::string& window, int x, int y) {
  // No --sync: it waits for the pointer to move, which it never does when it is already there (a
  // second click on the same button). The X server takes the move and the click in order anyway.
  xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds timeout) {
  // An exit code already stored is returned at once, whatever the timeout, and the child is not
  // waited for a second time.
  if (!exitCode_) exitCode_ = sandbox::WaitForChild(pid_, timeout);
  return exitCode_;
}

std::string AppProcess::describe() {
  if (const auto code = waitForExit(std::chrono::milliseconds(0)))
    return "ended with code " + std::to_string(*code);
  std::string out = "still runs;";
  std::error_code ec;
  const fs::path tasks = "/proc/" + std::to_string(pid_) + "/task";
  // If the task directory cannot be opened, ec leaves an empty range and no threads are listed. A
  // thread that ends meanwhile leaves its strings empty, and its state shows as "?".
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::string name, stat, wchan;
    std::getline(std::ifstream(task.path() / "comm"), name);
    std::getline(std::ifstream(task.path() / "stat"), stat);
    std::getline(std::ifstream(task.path() / "wchan"), wchan);
    // The state is the field after the name, which is in parentheses and may hold spaces.
    const std::size_t close = stat.rfind(')');
    // For "12 (my app) S 1" the last parenthesis is at index 10, so the state is the one character
    // at index 12, "S".
    const std::string state =
        close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
    out += " " + name + " " + state + " in " + (wchan.empty() || wchan == "0" ? "-" : wchan) + ";";
  }
  return out;
}

std::optional<int> AppProcess::close(std::chrono::milliseconds timeout) {
  if (exitCode_) return exitCode_;
  // A close request from the window manager: what the close box or Alt+F4 sends.
  const std::string id = xdotool("search --name '^Velmaro v0.01$' 2>/dev/null | head -n 1");
  if (!id.empty()) Capture("DISPLAY=" + display_ + " " + std::string(VELMARO_WM_CLOSE) + " " + id);
  if (const auto code = waitForExit(timeout)) return code;
  // A program that does not close is a hang to find: what each of its threads is doing, and where
  // a debugger is at hand, their stacks.
  std::fprintf(stderr, "the program did not close: it %s\n", describe().c_str());
  const std::string stacks = Capture("command -v gdb >/dev/null && gdb -q -batch -p " + std::to_string(pid_) +
                                     " -ex 'thread apply all bt' 2>/dev/null");
  if (!stacks.empty()) std::fprintf(stderr, "%s\n", stacks.c_str());
  return std::nullopt;
}

}  // namespace velmaro::e2e
