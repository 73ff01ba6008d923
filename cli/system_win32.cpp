#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "paths.h"
#include "system.h"

// <windows.h> maps ReplaceFile to ReplaceFileA; ours is the one in system.h.
#undef ReplaceFile

namespace zerov::cli {
namespace {

std::atomic<bool>* gInterruptFlag = nullptr;
// Tells apart the temporary names that threads of this process make at once.
std::atomic<unsigned> gTempCounter{0};

// Runs on a thread of its own that the system starts for the console event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (gInterruptFlag != nullptr) gInterruptFlag->store(true);
  return TRUE;  // handled: the process goes on and cancels through the flag
}

std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0,
      nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

}  // namespace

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

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void InstallInterruptHandler(std::atomic<bool>* flag) {
  gInterruptFlag = flag;
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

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

std::string CreateTempFileBeside(const std::string& target, std::string* error) {
  // In the same folder, so that the final move never crosses volumes. The
  // leading dot marks it as ours; it is not given the hidden attribute,
  // which the move would carry over to the finished output.
  const std::string stem = JoinPath(DirectoryOf(target), "." + BaseName(target) + ".zerov-");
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
  if (code != ERROR_SUCCESS) return SystemMessage(code);
  return std::strerror(errno);
}

}  // namespace zerov::cli
