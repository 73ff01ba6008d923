// Running the built zerov as a child process, in a scratch folder, and the
// file helpers its tests need.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zerov::test {

// A fresh folder, removed with its contents at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries, hidden ones included, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

struct ToolRun {
  int status = -1;  // exit status; 128 + N when killed by signal N
  int killedBy = 0;           // the signal that ended the tool, 0 when it exited
  bool timedOut = false;      // it ran past its time and was killed
  int64_t peakKilobytes = 0;  // its largest resident set (getrusage of the child)
  std::string out;
  std::string err;
  // The non-empty lines of `err`.
  std::vector<std::string> ErrorLines() const;
};

// How a tool process is started, besides its arguments.
struct ToolSetup {
  // "NAME=value" entries added to this process's environment, minus the
  // tool's own variables (ZEROV_MODULE, ZEROV_TEST_CANCEL_AFTER); an entry
  // replaces one of the same name.
  std::vector<std::string> env;
  bool stdinPipe = false;  // standard input is a pipe holding `input` (at most 64 KiB)
  std::vector<uint8_t> input;
  bool stdoutPipe = false;     // standard output is a pipe (the run's `out` is what came through)
  int64_t fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, -1 for none
  bool ignoreFileSizeSignal = false;  // SIGXFSZ ignored before the tool starts
  int timeoutSeconds = 120;           // then it is killed, and the run says so
  // Standard descriptors closed when the tool starts, as `2>&-` leaves them
  // (the run's `out` or `err` is then empty).
  bool stdinClosed = false;
  bool stdoutClosed = false;
  bool stderrClosed = false;
  std::string stdoutFile;         // standard output opened for writing on this path instead
  // Standard input opened for reading on this path instead: a FIFO without
  // waiting for its writer, the descriptor then blocking as a shell's is.
  std::string stdinFile;
  bool stdoutReaderGone = false;  // standard output is a pipe whose reading end is closed
  std::vector<int> ignoredSignals;  // ignored when the tool starts, as nohup and `&` leave them
  int64_t processLimit = -1;  // RLIMIT_NPROC (threads count too), -1 for none
  std::string program;                // the tool to run; "" for the built zerov
  int uid = -1, gid = -1;             // as root: the user and group it runs as (-1: this process's)
};

// zerov running as a child, for tests that act on it while it runs.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& args, const ToolSetup& setup = {});
  ~ToolProcess();  // kills the child if Wait was not called
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  int pid() const { return pid_; }
  void Signal(int signal);
  // True once the tool has loaded the module, which it does after setting
  // up its signal handling: from then on a signal is the tool's to answer.
  bool HasLoadedModule() const;
  // Polls `ready` (every millisecond) until it holds, the child has ended, or
  // the time runs out; true when it held.
  bool WaitUntil(const std::function<bool()>& ready, int timeoutSeconds = 60);
  // True once the child has ended (it is then collected by Wait).
  bool Ended();
  // Waits for the child (killing it past the setup's time) and collects it.
  ToolRun Wait();

 private:
  bool Reap(int options);
  int pid_ = -1;
  int waitStatus_ = 0;
  bool reaped_ = false;
  int64_t peakKilobytes_ = 0;
  int timeoutSeconds_ = 120;
  std::unique_ptr<ScratchDir> capture_;  // the child's standard output and error
  std::thread stdoutReader_;             // drains a standard output pipe
  std::string piped_;                    // what came through it
};

// Runs zerov with `args` and the environment of this process, minus the
// tool's own variables (ZEROV_MODULE, ZEROV_TEST_CANCEL_AFTER), plus `env`
// ("NAME=value" entries). Standard input is empty.
ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
ToolRun RunTool(const std::vector<std::string>& args, const ToolSetup& setup);

// The same with standard error (and output) on a pseudo-terminal; returns
// everything the terminal received.
ToolRun RunToolOnTerminal(const std::vector<std::string>& args);

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
bool Exists(const std::string& path);

}  // namespace zerov::test
