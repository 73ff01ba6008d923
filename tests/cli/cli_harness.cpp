/*
 * Runs the tool as a child process and gathers its status, messages, output and peak memory into a
 * ToolRun. A ToolProcess prepares arguments, environment and descriptors, forks, and sends the
 * child's streams to files in its own scratch folder, or standard output through a pipe drained by
 * a thread. Its Reap collects the child once and sets reaped_, which keeps later calls from
 * waiting on or signalling a pid that is gone. Wait then joins the reader and builds the result.
 * RunToolOnTerminal takes a separate, blocking path over a pseudo-terminal.
 */
#include "cli_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zerov::test {
namespace {

// The '=' stays in the name, so "PATH=/bin" gives "PATH=" and cannot match "PATHS=". Without a
// '=', npos + 1 wraps to 0 and the name is empty.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Dropped from the inherited entries only, so a setting in the shell that runs the tests does
    // not steer the tool; `extra` is appended unfiltered and may still set both.
    if (text.rfind("ZEROV_MODULE=", 0) == 0 || text.rfind("ZEROV_TEST_CANCEL_AFTER=", 0) == 0) continue;
    bool replaced = false;
    for (const auto& added : extra) replaced = replaced || NameOf(added) == NameOf(text);
    if (!replaced) env.push_back(text);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers refer into `texts`, which must outlive them and stay unchanged until execve; the
// final null ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A sanitizer build's report in the tool's messages is a fault of the tool,
// whatever the test expects of the run: UBSan ends the tool with status 1,
// the status of an ordinary failure, so the status alone would not show it.
void ExpectNoSanitizerReport(const ToolRun& run) {
  for (const char* mark : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"}) {
    if (run.err.find(mark) != std::string::npos) {
      ADD_FAILURE() << "the tool's run has a sanitizer report:\n" << run.err;
      return;
    }
  }
}

int StatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // SIGINT (2) gives 130, the same number as a plain exit with 130; ToolRun::killedBy tells the
  // two apart.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

void RemoveTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir != nullptr) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat info;
      // lstat does not follow links, so a symbolic link to a folder is unlinked itself and nothing
      // outside the tree is removed.
      if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

}  // namespace

std::vector<std::string> ToolRun::ErrorLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const ToolSetup& setup)
    : timeoutSeconds_(setup.timeoutSeconds), capture_(new ScratchDir) {
  const std::string outPath = *capture_ / "stdout", errPath = *capture_ / "stderr";
  std::vector<std::string> argv = {setup.program.empty() ? std::string(ZEROV_CLI_PATH) : setup.program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = ChildEnvironment(setup.env);
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(envp);
  // Everything the child needs is made before the fork: between fork and
  // exec it makes only async-signal-safe calls.
  int input[2] = {-1, -1}, output[2] = {-1, -1};
  // Without close-on-exec the tool would inherit the writing end of its own input pipe and never
  // see the end of its input.
  if (setup.stdinPipe && pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (setup.stdoutPipe && pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The tool's standard input when it is not a pipe: an empty file of the
  // capture folder (never a device of the system).
  const std::string emptyPath = *capture_ / "stdin";
  const int empty = open(emptyPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  if (out < 0 || err < 0 || empty < 0) throw std::runtime_error("cannot make the capture files");
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max =
      setup.fileSizeLimit < 0 ? RLIM_INFINITY : static_cast<rlim_t>(setup.fileSizeLimit);
  struct rlimit processes;
  // A limit of -1 becomes a huge value here, but the child applies it only when the setting is 0
  // or more.
  processes.rlim_cur = processes.rlim_max = static_cast<rlim_t>(setup.processLimit);
  const int other =
      setup.stdoutFile.empty() ? -1 : open(setup.stdoutFile.c_str(), O_WRONLY | O_CLOEXEC);
  if (!setup.stdoutFile.empty() && other < 0) throw std::runtime_error("cannot open " + setup.stdoutFile);
  const int inFile =
      setup.stdinFile.empty() ? -1 : open(setup.stdinFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // O_NONBLOCK lets the open of a FIFO return before a writer comes. The flag belongs to the open
  // file, which dup2 shares, so clearing it here makes the tool's reads block.
  if (!setup.stdinFile.empty() && (inFile < 0 || fcntl(inFile, F_SETFL, 0) != 0)) {
    throw std::runtime_error("cannot open " + setup.stdinFile);
  }
  int widowed[2] = {-1, -1};  // a pipe without its reader
  if (setup.stdoutReaderGone) {
    if (pipe2(widowed, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // With no reader left, a write by the tool raises SIGPIPE, or fails with EPIPE where that
    // signal is ignored.
    close(widowed[0]);
  }
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2 clears close-on-exec on the copies; the originals go at exec.
    dup2(setup.stdinPipe ? input[0] : inFile >= 0 ? inFile : empty, 0);
    // When several settings are given the first in this order wins: the pipe, stdoutFile, the pipe
    // without a reader, then the capture file.
    dup2(setup.stdoutPipe ? output[1] : other >= 0 ? other : widowed[1] >= 0 ? widowed[1] : out, 1);
    dup2(err, 2);
    // Closing comes after the redirections, so it overrides whatever was placed on the same
    // descriptor.
    if (setup.stdinClosed) close(0);
    if (setup.stdoutClosed) close(1);
    if (setup.stderrClosed) close(2);
    // The limit holds for each regular file the child writes, its capture files included.
    if (setup.fileSizeLimit >= 0) setrlimit(RLIMIT_FSIZE, &limit);
    if (setup.processLimit >= 0) setrlimit(RLIMIT_NPROC, &processes);
    // An ignored signal stays ignored across execve, so the disposition is set either way rather
    // than inherited from the test process.
    signal(SIGXFSZ, setup.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    // The tool starts with the dispositions a shell gives a command.
    for (int each : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(each, SIG_DFL);
    // Must follow the reset to defaults above, which would otherwise undo it for a signal in both
    // lists.
    for (int each : setup.ignoredSignals) signal(each, SIG_IGN);
    // The group first: once the user is no longer root it may not be changed.
    if (setup.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(setup.gid)) != 0)) {
      _exit(126);
    }
    if (setup.uid >= 0 && setuid(static_cast<uid_t>(setup.uid)) != 0) _exit(126);
    // execve returns only on failure. The child then leaves with 127, or 126 if the change of user
    // failed, and through _exit, so that it neither flushes buffers nor runs exit handlers copied
    // from the test process.
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  close(out);
  close(err);
  close(empty);
  if (other >= 0) close(other);
  if (inFile >= 0) close(inFile);
  if (widowed[1] >= 0) close(widowed[1]);
  if (setup.stdoutPipe) {
    // While this process held a writing end, the reader would never get an end of file and joining
    // it would hang.
    close(output[1]);
    // Draining from a thread keeps the tool from blocking on a full pipe while the test does
    // something else. piped_ has no lock: it is read only after the join.
    stdoutReader_ = std::thread([this, fd = output[0]] {
      char buffer[65536];
      ssize_t got;
      while ((got = read(fd, buffer, sizeof buffer)) != 0) {
        if (got > 0) piped_.append(buffer, static_cast<size_t>(got));
        if (got < 0 && errno != EINTR) break;
      }
      close(fd);
    });
  }
  if (setup.stdinPipe) {
    close(input[0]);
    // Within one pipe buffer, this never waits for the child to read.
    size_t done = 0;
    while (done < setup.input.size()) {
      const ssize_t wrote = write(input[1], setup.input.data() + done, setup.input.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    // Closing the writing end is what gives the tool its end of input.
    close(input[1]);
  }
}

// The kill comes before the join: the child's death closes its end of the pipe, which lets the
// reader finish. A thread still joinable at destruction would terminate the test program.
ToolProcess::~ToolProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(0);
  }
  if (stdoutReader_.joinable()) stdoutReader_.join();
}

bool ToolProcess::HasLoadedModule() const {
  // The kernel lists the files a process has mapped here. Once the child is gone nothing can be
  // read and the answer is false.
  std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("ZEROV.ZKI") != std::string::npos) return true;
  }
  return false;
}

void ToolProcess::Signal(int signal) {
  // After collection the pid may belong to another process, so nothing is sent.
  if (!reaped_) kill(pid_, signal);
}

bool ToolProcess::Reap(int options) {
  if (reaped_) return true;
  struct rusage usage;
  pid_t got;
  // With WNOHANG wait4 returns 0 while the child runs, so Reap answers false; with 0 it blocks
  // until the child ends. An interrupted call is retried.
  while ((got = wait4(pid_, &waitStatus_, options, &usage)) < 0 && errno == EINTR) {
  }
  if (got != pid_) return false;
  reaped_ = true;
  peakKilobytes_ = usage.ru_maxrss;
  return true;
}

bool ToolProcess::Ended() { return Reap(WNOHANG); }

bool ToolProcess::WaitUntil(const std::function<bool()>& ready, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    // The child may have met the condition just before it ended, so `ready` is asked one last
    // time.
    if (Reap(WNOHANG)) return ready();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

ToolRun ToolProcess::Wait() {
  ToolRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds_);
  // If Ended or WaitUntil has already collected the child, Reap answers true at once and the saved
  // status is used.
  while (!Reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() > deadline) {
      // A run past its time reports status 137 (128 + SIGKILL's 9) along with timedOut; the
      // blocking Reap then collects the killed child.
      kill(pid_, SIGKILL);
      Reap(0);
      run.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.status = StatusOf(waitStatus_);
  run.killedBy = WIFSIGNALED(waitStatus_) ? WTERMSIG(waitStatus_) : 0;
  run.peakKilobytes = peakKilobytes_;
  if (stdoutReader_.joinable()) {
    // The join returns once the pipe has reached its end, so piped_ is complete when copied.
    stdoutReader_.join();
    run.out = piped_;
  } else {
    run.out = ReadText(*capture_ / "stdout");
  }
  run.err = ReadText(*capture_ / "stderr");
  ExpectNoSanitizerReport(run);
  return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const ToolSetup& setup) {
  ToolProcess tool(args, setup);
  return tool.Wait();
}

ToolRun RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  ToolSetup setup;
  setup.env = env;
  return RunTool(args, setup);
}

ToolRun RunToolOnTerminal(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZEROV_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = ChildEnvironment({});
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(envp);
  int master = -1;
  // All three standard streams of the child are the terminal, so output and messages arrive mixed
  // in `err`. Of the result only `status` and `err` are filled in, and no time limit applies.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  ToolRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      run.err.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed the terminal
    }
  }
  close(master);
  int waitStatus = 0;
  // Waited for only after the terminal is drained: a child blocked on a full terminal would never
  // exit.
  while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  run.status = StatusOf(waitStatus);
  ExpectNoSanitizerReport(run);
  return run;
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zerov-cli-XXXXXX";
  // mkdtemp overwrites the X's in place, so it gets a writable, null-terminated copy. An unset or
  // empty TMPDIR falls back to /tmp.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

ScratchDir::~ScratchDir() { RemoveTree(path_); }

std::vector<std::string> ScratchDir::Entries() const {
  std::vector<std::string> names;
  DIR* dir = opendir(path_.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open is caught here too, since writing to an unopened stream leaves it in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as empty; Exists tells a missing file from an empty one.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
  struct stat info;
  // stat follows links, so a link whose target is missing counts as not existing.
  return stat(path.c_str(), &info) == 0;
}

}  // namespace zerov::test
