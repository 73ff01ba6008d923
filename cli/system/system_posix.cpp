#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "system/paths.h"
#include "system/system.h"
#include "system_text.h"

namespace zerov::cli {
namespace {

std::atomic<bool>* gInterruptFlag = nullptr;
// Standard output was closed when the tool started.
bool gStdoutWasClosed = false;
std::atomic<int> gInterruptSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  gInterruptSignal.compare_exchange_strong(none, signal);
  if (gInterruptFlag != nullptr) gInterruptFlag->store(true);
}

// The longest name a folder takes for one of its entries.
size_t LongestName(const std::string& folder) {
  const long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<size_t>(limit) : 255;
}

// `name` cut to at most `bytes` bytes, not inside a UTF-8 sequence.
std::string CutName(const std::string& name, size_t bytes) {
  if (name.size() <= bytes) return name;
  size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

// Gives the new file `fd` the owner and permission bits of `old`, as far as
// this process may; false when the owner or the group could not be kept.
// Where the group cannot be kept, the group's bits are cut to what everyone
// has, so that the new group gains nothing the old one did not have.
// Set-user-ID, set-group-ID and sticky bits are not carried over.
bool TakeOwnerAndModeOf(int fd, const struct stat& old) {
  mode_t mode = old.st_mode & 0777;
  const bool kept = fchown(fd, old.st_uid, old.st_gid) == 0;
  if (!kept && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & S_IRWXG & ((mode & S_IRWXO) << 3));
  }
  fchmod(fd, mode);
  return kept;
}

// A file no one may write, which even root would write over, counts as
// read-only as it does on Windows; so does one this process may not write.
// A read-only file system is not the file's doing: creating the temporary
// file says so.
bool IsReadOnlyFile(const std::string& path, const struct stat& info) {
  if ((info.st_mode & 0222) == 0) return true;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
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

bool FillClosedStandardStreams(std::string* error) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open takes the lowest free number, which is `fd`: those below are open.
    if (open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY)) < 0) {
      *error = LastSystemError();
      return false;
    }
    if (fd == STDOUT_FILENO) gStdoutWasClosed = true;
  }
  return true;
}

bool NamesClosedStandardOutput(const std::string& path) {
  if (!gStdoutWasClosed) return false;
  // Each link of the chain is looked at before it is followed: the last
  // one, /proc/PID/fd/1, leads to the null device itself. Its folder is
  // found whatever the spelling: /dev/fd and /proc/self lead there.
  const std::string own = "/proc/" + std::to_string(getpid());
  const std::string tasks = own + "/task/";
  std::string at = path;
  for (int link = 0; link < 40; ++link) {
    char* resolved = realpath(DirectoryOf(at).c_str(), nullptr);
    if (resolved == nullptr) return false;
    const std::string folder = resolved;
    std::free(resolved);
    // /proc/PID/fd, or a thread's /proc/PID/task/TID/fd (/proc/thread-self).
    const bool descriptors =
        folder == own + "/fd" ||
        (folder.compare(0, tasks.size(), tasks) == 0 && folder.size() > tasks.size() + 3 &&
         folder.compare(folder.size() - 3, 3, "/fd") == 0 &&
         folder.find('/', tasks.size()) == folder.size() - 3);
    if (descriptors && BaseName(at) == "1") return true;
    std::vector<char> target(4096);
    const ssize_t length = readlink(at.c_str(), target.data(), target.size());
    if (length <= 0) return false;  // no link: a file of its own
    const std::string next(target.data(), static_cast<size_t>(length));
    at = next[0] == '/' ? next : JoinPath(folder, next);
  }
  return false;
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  return std::string(buffer.data(), static_cast<size_t>(length));
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void InstallInterruptHandler(std::atomic<bool>* flag) {
  gInterruptFlag = flag;
  NewFileMode();  // settle the umask query while still single-threaded
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // nohup, and a shell starting a command in the background without job
    // control, leave these ignored for the command to keep, as sort and
    // sleep do.
    struct sigaction inherited;
    if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  action.sa_handler = SIG_IGN;
  for (int signal : {SIGXFSZ, SIGPIPE}) sigaction(signal, &action, nullptr);
}

int InterruptSignal() { return gInterruptSignal.load(); }

int UsableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void ReleaseLargeBlocksWhenFreed() {
#if defined(__GLIBC__)
  // Setting the threshold turns off glibc's habit of raising it to the size
  // of each large block freed, after which same-sized blocks come from (and
  // go back to) the thread's arena.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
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

bool GetStandardOutputId(FileId* id) {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0) return false;
  id->device = static_cast<uint64_t>(info.st_dev);
  id->file = static_cast<uint64_t>(info.st_ino);
  return true;
}

OutputKind KindOfOutput(const std::string& path, std::string* replace, std::string* cause) {
  *replace = path;
  struct stat info;
  // A path that cannot be examined is left to the creation of the temporary
  // file, which fails with the reason if there is one.
  if (lstat(path.c_str(), &info) != 0) return OutputKind::kNone;
  if (S_ISLNK(info.st_mode)) {
    // A file made where a link leads nowhere would be put in the link's
    // place, or made wherever the link points: neither is what the user can
    // have meant.
    if (stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return OutputKind::kDanglingLink;
      *cause = LastSystemError();
      return OutputKind::kUnresolvedLink;
    }
    if (S_ISREG(info.st_mode)) {
      char* target = realpath(path.c_str(), nullptr);
      if (target == nullptr) {
        *cause = LastSystemError();
        return OutputKind::kUnresolvedLink;
      }
      *replace = target;
      std::free(target);
    }
  }
  if (S_ISREG(info.st_mode)) return IsReadOnlyFile(path, info) ? OutputKind::kReadOnly : OutputKind::kRegular;
  if (S_ISFIFO(info.st_mode)) return OutputKind::kFifo;
  if (S_ISCHR(info.st_mode)) return OutputKind::kCharacterDevice;
  if (S_ISDIR(info.st_mode)) return OutputKind::kFolder;
  return OutputKind::kOther;
}

std::string OutputNameKey(const std::string& path) { return path; }

bool CanSeekInOutput(const std::string& path) {
  // Without O_NONBLOCK a FIFO with no reader would hold this open.
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
  close(fd);
  return seekable;
}

std::string CreateTempFileBeside(const std::string& target, ReplaceLosses* losses, std::string* error) {
  // Hidden and in the same folder, so the final rename never crosses
  // devices; named after the target where the name fits.
  const std::string folder = DirectoryOf(target);
  const std::string prefix = ".", suffix = ".zerov-XXXXXX";
  const size_t room = LongestName(folder) - prefix.size() - suffix.size();
  std::string pattern = JoinPath(folder, prefix + CutName(BaseName(target), room) + suffix);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = LastSystemError();
    return "";
  }
  // mkstemp makes the file private (0600); the finished output should look
  // like the file it replaces, or like any file the user creates there.
  *losses = ReplaceLosses();
  struct stat old;
  if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    losses->ownerLost = !TakeOwnerAndModeOf(fd, old);
    losses->otherLinks = old.st_nlink > 1 ? static_cast<int>(old.st_nlink - 1) : 0;
  } else {
    fchmod(fd, NewFileMode());
  }
  close(fd);
  return std::string(name.data());
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  *error = LastSystemError();
  return false;
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }

std::string LastSystemError() { return driver::SystemErrorText(errno); }

}  // namespace zerov::cli
