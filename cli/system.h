// The operating-system calls the tool needs, behind one small interface so
// that a Windows variant (system_win32.cpp) can stand beside the POSIX one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zerov::cli {

// Full path of the running executable, or "" when the system cannot say.
std::string ExecutablePath();

// True when standard error is a terminal (the progress bar is drawn only then).
bool StderrIsTerminal();

// Makes the interactive interrupt (Ctrl-C) set *flag instead of ending the
// process. Call once, before any worker thread starts.
void InstallInterruptHandler(std::atomic<bool>* flag);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// What makes an existing file itself however its path is spelled (device and
// inode; volume and file index on Windows).
struct FileId {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator<(const FileId& other) const {
    return device != other.device ? device < other.device : file < other.file;
  }
};
// False when the file does not exist (or cannot be examined).
bool GetFileId(const std::string& path, FileId* id);

// Creates a new, empty file with a unique name in the folder of `target`,
// with the permissions a plain new file there would get, and returns its path
// (or "" with *error set). Output goes there first and is renamed over
// `target` only once it is complete.
std::string CreateTempFileBeside(const std::string& target, std::string* error);
// Moves `from` over `to`, replacing it atomically; false with *error set.
bool ReplaceFile(const std::string& from, const std::string& to, std::string* error);
// Removes a file; a file already gone is not an error.
void RemoveFile(const std::string& path);

// The system's text for the last failed call (errno / GetLastError).
std::string LastSystemError();

}  // namespace zerov::cli
