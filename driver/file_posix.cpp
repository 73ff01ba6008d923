// File references natively: a file descriptor, as the module's POSIX file
// calls expect, and once an abort flag is set a second descriptor of the
// same open file for the host's own reads, which keep working while the
// module's is swapped out (abort_watch.h). Until then the module's
// descriptor is never swapped and serves the host's reads too (pread and
// fstat move no position), which saves a reference that is never watched
// two system calls (the duplicate and its close).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "abort_watch.h"
#include "driver.h"
#include "host_hooks.h"
#include "system_text.h"

namespace zerov::driver {

namespace {

// Why a descriptor opened for reading is no file the module can read, or ""
// when it is one (*regular then says whether it is a regular file). The
// module's inventory walks the whole file and then seeks back to its first
// block.
std::string RefusedForReading(int fd, bool* regular) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return SystemErrorText(errno);
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  *regular = S_ISREG(info.st_mode);
  // A regular file can always be positioned: only other kinds are tried.
  if (!S_ISREG(info.st_mode) && ::lseek(fd, 0, SEEK_CUR) < 0) {
    return "it is a pipe, FIFO or terminal, and the GIF module needs a file it can seek in: "
           "save the data to a file first";
  }
  return "";
}

// The descriptor the host's own reads go through: its own once it has one.
int HostDescriptor(int32_t ref, int32_t ownRef) { return ownRef >= 0 ? ownRef : ref; }

}  // namespace

std::unique_ptr<FileRef> FileRef::Adopt(intptr_t opened, std::string* /*error*/) {
  const int fd = static_cast<int>(opened);
  std::unique_ptr<FileRef> file(new FileRef);
  file->ref_ = fd;
  if (HostHooks* hooks = InstalledHostHooks()) hooks->FileOpened(fd);
  return file;
}

std::unique_ptr<FileRef> FileRef::Open(const std::string& path, Mode mode, std::string* error) {
  // O_NONBLOCK so that opening a FIFO does not wait for a writer that may
  // never come; it is refused below, and the flag is cleared for the rest.
  const int flags = mode == Mode::kRead ? (O_RDONLY | O_NONBLOCK) : (O_RDWR | O_CREAT | O_TRUNC);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = path + ": " + SystemErrorText(errno);
    return nullptr;
  }
  if (mode == Mode::kRead) {
    bool regular = false;
    const std::string refused = RefusedForReading(fd, &regular);
    // O_NONBLOCK changes nothing for a regular file (its reads never wait
    // for data to arrive), so only other kinds have it cleared. No other
    // status flag is set on a descriptor just opened with these flags, so
    // clearing it needs no F_GETFL first.
    if (!refused.empty() || (!regular && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
      if (error != nullptr)
        *error = path + ": " + (refused.empty() ? SystemErrorText(errno) : refused);
      ::close(fd);
      return nullptr;
    }
  }
  std::string why;
  std::unique_ptr<FileRef> file = Adopt(fd, &why);
  if (file == nullptr && error != nullptr) *error = path + ": " + why;
  return file;
}

std::unique_ptr<FileRef> FileRef::FromBytes(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("zerov-bytes", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // pwrite leaves the position at 0 for the module, and is none of the
  // module's own calls (read, write, lseek), so filling the file counts as
  // none of them.
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) {
      ::close(fd);
      return nullptr;
    }
    done += static_cast<size_t>(wrote);
  }
  return Adopt(fd, nullptr);
}

FileRef::~FileRef() {
  if (ref_ < 0) return;
  // Forgotten first: once closed, the number can be handed to another file.
  if (ownRef_ >= 0) abort_watch::Forget(ref_);
  if (HostHooks* hooks = InstalledHostHooks()) hooks->FileClosing(ref_);
  ::close(ref_);
  if (ownRef_ >= 0) ::close(ownRef_);
}

bool FileRef::setAbortFlag(const std::atomic<bool>* flag, std::string* error) {
  if (ownRef_ < 0) {
    // Never watched: nothing to stop looking at.
    if (flag == nullptr) return true;
    // Taken before the watch can swap the module's descriptor.
    ownRef_ = ::fcntl(ref_, F_DUPFD_CLOEXEC, 0);
    if (ownRef_ < 0) {
      if (error != nullptr) *error = SystemErrorText(errno);
      return false;
    }
  }
  abort_watch::Watch(ref_, ownRef_, flag);
  return true;
}

bool FileRef::aborted() const { return ownRef_ >= 0 && abort_watch::Aborted(ref_); }

std::vector<uint8_t> FileRef::Contents() const {
  struct stat info;
  if (::fstat(HostDescriptor(ref_, ownRef_), &info) != 0 || info.st_size <= 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  const int fd = HostDescriptor(ref_, ownRef_);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

int64_t FileRef::ReadAt(int64_t offset, uint8_t* dest, int64_t count) const {
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(HostDescriptor(ref_, ownRef_), dest + done, static_cast<size_t>(count - done),
                                static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    done += got;
  }
  return done;
}

int64_t FileRef::Size() const {
  struct stat info;
  if (::fstat(HostDescriptor(ref_, ownRef_), &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

std::string FileRef::WhyWritesFail() const {
  const int fd = HostDescriptor(ref_, ownRef_);
  struct stat info;
  if (::fstat(fd, &info) != 0) return SystemErrorText(errno);
  const bool regular = S_ISREG(info.st_mode);
  const off_t end = regular ? info.st_size : 0;
  const uint8_t probe = 0;
  ssize_t wrote;
  do {
    wrote = ::pwrite(fd, &probe, 1, end);
  } while (wrote < 0 && errno == EINTR);
  if (wrote < 0) return SystemErrorText(errno);
  if (regular && wrote > 0) {
    // Taken back: the file ends where the module left it.
    if (::ftruncate(fd, end) != 0) return SystemErrorText(errno);
  }
  return "";
}

}  // namespace zerov::driver
