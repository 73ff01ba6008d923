#include <io.h>
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "system/paths.h"
#include "system/system.h"
#include "system_text.h"

// <windows.h> maps ReplaceFile to ReplaceFileA; ours is the one in system.h.
#undef ReplaceFile

namespace zerov::cli {
namespace {

std::atomic<bool>* gInterruptFlag = nullptr;
std::atomic<bool> gInterrupted{false};
// Tells apart the temporary names that threads of this process make at once.
std::atomic<unsigned> gTempCounter{0};

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  gInterrupted.store(true);
  if (gInterruptFlag != nullptr) gInterruptFlag->store(true);
  return TRUE;  // handled: the process goes on and cancels through the flag
}

// The hard links of an existing file besides `path`; 0 when there is none.
int OtherLinksOf(const std::string& path) {
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return ok && info.nNumberOfLinks > 1 ? static_cast<int>(info.nNumberOfLinks - 1) : 0;
}

}  // namespace

bool FillClosedStandardStreams(std::string* error) {
  // A stream whose standard handle was missing at start has no descriptor
  // in the C runtime; reopened on NUL the other way round, it keeps failing
  // as it did. The handles are asked of the system: the runtime's own
  // queries treat a missing descriptor as a bad argument.
  const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  FILE* const streams[] = {stdin, stdout, stderr};
  for (int i = 0; i < 3; ++i) {
    const HANDLE handle = GetStdHandle(kinds[i]);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
    if (std::freopen("NUL", i == 0 ? "w" : "r", streams[i]) == nullptr) {
      *error = std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string ExecutablePath() {
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return "";
    // A full buffer means the path was cut short: try a larger one.
    if (length < buffer.size()) return std::string(buffer.data(), length);
    if (buffer.size() >= 32768) return "";
    buffer.resize(buffer.size() * 2);
  }
}

bool NamesClosedStandardOutput(const std::string&) { return false; }

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// _isatty holds NUL to be a terminal as well: a console answers for its mode.
bool StdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))), &mode) != 0;
}

void InstallInterruptHandler(std::atomic<bool>* flag) {
  gInterruptFlag = flag;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Ctrl-C and Ctrl-Break both count as the interactive interrupt.
int InterruptSignal() { return gInterrupted.load() ? SIGINT : 0; }

// The C runtime's heap hands large blocks back to the system as it is.
int UsableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

void ReleaseLargeBlocksWhenFreed() {}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool GetFileId(const std::string& path, FileId* id) {
  // No access asked for: only the file's identity is read. Backup semantics
  // let a folder be opened as well.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!ok) return false;
  id->device = info.dwVolumeSerialNumber;
  id->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool GetStandardOutputId(FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))), &info)) {
    return false;
  }
  id->device = info.dwVolumeSerialNumber;
  id->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

OutputKind KindOfOutput(const std::string& path, std::string* replace, std::string*) {
  *replace = path;
  // The system opens the device for such a name in any folder, whether or
  // not a file of that name is there.
  if (!WindowsDeviceOf(path).empty()) return OutputKind::kWindowsDevice;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return OutputKind::kNone;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return OutputKind::kFolder;
  // Pipes answer to the same call as files; only a file on disk may be
  // replaced by a move.
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OutputKind::kNone;
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) return OutputKind::kOther;
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? OutputKind::kReadOnly : OutputKind::kRegular;
}

std::string OutputNameKey(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  // The file system's folding is close to the ANSI code page's upper case;
  // an empty string has nothing to fold (and CharUpperBuffA wants a length).
  if (!key.empty()) CharUpperBuffA(&key[0], static_cast<DWORD>(key.size()));
  return key;
}

bool CanSeekInOutput(const std::string&) { return false; }

std::string CreateTempFileBeside(const std::string& target, ReplaceLosses* losses, std::string* error) {
  *losses = ReplaceLosses();
  losses->otherLinks = OtherLinksOf(target);
  // In the same folder, so that the final move never crosses volumes. The
  // leading dot marks it as ours; it is not given the hidden attribute,
  // which the move would carry over to the finished output. The name is cut
  // short where the name of the target leaves no room for the suffix within
  // the 255 characters a name may have.
  constexpr size_t kLongestName = 255, kSuffix = 1 + 7 + 12;  // ".", ".zerov-", 12 hex digits
  std::string base = BaseName(target);
  if (base.size() > kLongestName - kSuffix) base.resize(kLongestName - kSuffix);
  const std::string stem = JoinPath(DirectoryOf(target), "." + base + ".zerov-");
  const unsigned process = GetCurrentProcessId();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%05x%04x%03x", process & 0xFFFFF,
                  gTempCounter.fetch_add(1) & 0xFFFF, static_cast<unsigned>(GetTickCount()) & 0xFFF);
    const std::string name = stem + suffix;
    // CREATE_NEW fails when the name is taken: nothing of anyone else's is
    // ever opened.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      CloseHandle(handle);
      return name;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  *error = LastSystemError();
  return "";
}

bool ReplaceFile(const std::string& from, const std::string& to, std::string* error) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  *error = LastSystemError();
  return false;
}

void RemoveFile(const std::string& path) { DeleteFileA(path.c_str()); }

std::string LastSystemError() {
  // The C runtime's file functions fail through system calls that leave
  // their code here as well; errno is the fallback for failures that have
  // none (a bad argument caught by the runtime itself).
  const DWORD code = GetLastError();
  if (code != ERROR_SUCCESS) return driver::SystemErrorText(code);
  return std::strerror(errno);
}

}  // namespace zerov::cli
