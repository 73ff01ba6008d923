#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "paths.h"
#include "system.h"

namespace zerov::cli {
namespace {

std::atomic<bool>* gInterruptFlag = nullptr;

extern "C" void OnInterrupt(int) {
  if (gInterruptFlag != nullptr) gInterruptFlag->store(true);
}

// The permission bits a plain new file gets (0666 under the umask). The umask
// can only be read by setting it, so this is done once, before threads start.
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  return std::string(buffer.data(), static_cast<size_t>(length));
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void InstallInterruptHandler(std::atomic<bool>* flag) {
  gInterruptFlag = flag;
  NewFileMode();  // settle the umask query while still single-threaded
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool GetFileId(const std::string& path, FileId* id) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  id->device = static_cast<uint64_t>(info.st_dev);
  id->file = static_cast<uint64_t>(info.st_ino);
  return true;
}

std::string CreateTempFileBeside(const std::string& target, std::string* error) {
  // Hidden and in the same folder, so the final rename never crosses devices.
  std::string pattern = JoinPath(DirectoryOf(target), "." + BaseName(target) + ".zerov-XXXXXX");
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = LastSystemError();
    return "";
  }
  // mkstemp makes the file private (0600); the finished output should look
  // like any file the user creates there.
  fchmod(fd, NewFileMode());
  close(fd);
  return std::string(name.data());
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *error = LastSystemError();
  return false;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::string LastSystemError() {
  // strerror's buffer is shared between threads; the GNU strerror_r returns
  // either its own static text or `buffer`.
  char buffer[256];
  return strerror_r(errno, buffer, sizeof buffer);
}

}  // namespace zerov::cli
