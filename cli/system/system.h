// The operating-system calls the tool needs, behind one small interface so
// that a Windows variant (system_win32.cpp) can stand beside the POSIX one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zerov::cli {

// Opens the null device on each of the standard descriptors 0, 1 and 2 that
// is closed (on Windows: each standard stream without a handle), so that no
// file the tool opens later takes its number and gets another stream's
// text. Each is opened the other way round from its use (input for writing,
// output and error for reading): reads and writes on it still fail as on a
// closed descriptor (EBADF), so output sent to a closed standard output is
// reported lost. Call first, before anything else is opened; false with
// *error set when the null device cannot be opened.
bool FillClosedStandardStreams(std::string* error);

// True when `path` reaches the tool's own standard output through the
// system's names for its descriptors (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1, or a link to one of them) and standard output was
// closed at start: the name then leads to the null device put in its place
// (FillClosedStandardStreams), where a write would succeed and the output be
// lost. Always false on Windows, which has no such names.
bool NamesClosedStandardOutput(const std::string& path);

// Full path of the running executable, or "" when the system cannot say.
std::string ExecutablePath();

// True when standard error is a terminal (the progress bar is drawn only then).
bool StderrIsTerminal();
// True when standard output is a terminal (a console on Windows): the tool
// writes no image there.
bool StdoutIsTerminal();

// Makes the interactive interrupt (Ctrl-C), and natively also SIGTERM and
// SIGHUP (each unless it was ignored when the tool started), set *flag
// instead of ending the process, so that each conversion
// stops at its next check and removes its temporary file. Natively SIGXFSZ
// and SIGPIPE are ignored as well: a write past the file-size limit, or into
// a FIFO whose reader has gone, then fails with its reason instead of
// killing the tool with a partial file. Call once, before any worker thread
// starts.
void InstallInterruptHandler(std::atomic<bool>* flag);
// The signal that first set the flag (SIGINT for Ctrl-C), or 0.
int InterruptSignal();

// The processors this process may run on: those of its affinity mask
// (taskset, a container's cpuset), which std::thread::hardware_concurrency
// ignores; at least 1.
int UsableProcessors();

// Makes large blocks (canvases, pictures) go back to the system when they
// are freed, instead of staying cached by the allocator of the thread that
// freed them, where -j N would keep one picture's memory per thread.
void ReleaseLargeBlocksWhenFreed();

// Whether anything is at `path`, and whether that is a folder; a link counts
// as what it leads to (one that leads nowhere is nothing).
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
// The file standard output writes into; false when the system cannot say.
bool GetStandardOutputId(FileId* id);

// What an output path names, links followed.
enum class OutputKind {
  kNone,             // nothing yet
  kRegular,          // a regular file (perhaps through a link)
  kReadOnly,         // a regular file this process may not write: no write bit at
                     // all (natively, even for root), or none it has; on Windows the
                     // read-only attribute
  kFifo,             // natively only
  kCharacterDevice,  // natively only: a terminal, a null device
  kFolder,
  kDanglingLink,     // a link whose target does not exist
  kUnresolvedLink,   // a link whose target cannot be examined (a loop, a folder
                     // that may not be searched): *cause says why
  kWindowsDevice,    // Windows only: a device's name (NUL, aux.png), see WindowsDeviceOf
  kOther,            // a block device, a socket, anything else that is not a file
};
// *replace is the path at which a finished file takes the place of the old
// one: `path` itself, or for a link the file it leads to, so that the link
// stays a link. *cause is set for kUnresolvedLink only.
OutputKind KindOfOutput(const std::string& path, std::string* replace, std::string* cause);
// The spelling under which two output paths name the same file: where the
// system compares names without case (Windows), the path upper-cased with
// one kind of separator; elsewhere the path as it is.
std::string OutputNameKey(const std::string& path);
// True when an existing output that is no regular file can be sought in
// once opened for writing (a null device can; a terminal or FIFO cannot).
bool CanSeekInOutput(const std::string& path);

// What replacing an existing file loses, for the user to be told.
struct ReplaceLosses {
  int otherLinks = 0;      // its hard links besides this name: they keep the old file
  bool ownerLost = false;  // the new file could not be given its owner and group
};
// Creates a new, empty file with a unique name in the folder of `target`
// (its name cut short where the folder's limit on names requires it) and
// returns its path, or "" with *error set. It gets the permission bits, and
// where allowed the owner, of `target` when that is an existing regular
// file, else those a plain new file there would get; *losses says what of
// the existing file the replace will not keep. Output goes there first and
// is renamed over `target` only once it is complete.
std::string CreateTempFileBeside(const std::string& target, ReplaceLosses* losses, std::string* error);
// Moves `from` over `to`, replacing it atomically; false with *error set.
bool ReplaceFile(const std::string& from, const std::string& to, std::string* error);
// Removes a file; a file already gone is not an error.
void RemoveFile(const std::string& path);

// The system's text for the last failed call (errno / GetLastError).
std::string LastSystemError();

}  // namespace zerov::cli
