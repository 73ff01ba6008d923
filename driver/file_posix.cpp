// File references natively: a file descriptor, as the module's POSIX file
// calls expect.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver.h"
#include "file_faults.h"
#include "system_text.h"

namespace zerov::driver {

namespace {

// Why a descriptor opened for reading is no file the module can read, or ""
// when it is one. The module's inventory walks the whole file and then seeks
// back to its first block.
std::string RefusedForReading(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return SystemErrorText(errno);
  if (S_ISDIR(info.st_mode)) return "it is a folder";
  if (::lseek(fd, 0, SEEK_CUR) < 0) {
    return "it is a pipe, FIFO or terminal, and the GIF module needs a file it can seek in: "
           "save the data to a file first";
  }
  return "";
}

}  // namespace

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
    const std::string refused = RefusedForReading(fd);
    if (!refused.empty() || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
      if (error != nullptr)
        *error = path + ": " + (refused.empty() ? SystemErrorText(errno) : refused);
      ::close(fd);
      return nullptr;
    }
  }
  std::unique_ptr<FileRef> file(new FileRef);
  file->ref_ = fd;
  file_faults::Register(fd);
  return file;
}

std::unique_ptr<FileRef> FileRef::FromBytes(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("zerov-bytes", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  // pwrite is not among the calls the driver intercepts, so filling the file
  // counts as nothing and leaves the position at 0 for the module.
  size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) {
      ::close(fd);
      return nullptr;
    }
    done += static_cast<size_t>(wrote);
  }
  std::unique_ptr<FileRef> file(new FileRef);
  file->ref_ = fd;
  file_faults::Register(fd);
  return file;
}

FileRef::~FileRef() {
  if (ref_ < 0) return;
  // Unregister first: once closed, the number can be handed to another file.
  file_faults::Unregister(ref_);
  ::close(ref_);
}

void FileRef::setFaults(const FileFaults& faults) {
  file_faults::SetFaults(ref_, faults);
}

FileCalls FileRef::calls() const {
  return file_faults::CallsOf(ref_);
}

std::vector<uint8_t> FileRef::Contents() const {
  struct stat info;
  if (::fstat(ref_, &info) != 0 || info.st_size <= 0) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(ref_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

int64_t FileRef::ReadAt(int64_t offset, uint8_t* dest, int64_t count) const {
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(ref_, dest + done, static_cast<size_t>(count - done),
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
  if (::fstat(ref_, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace zerov::driver
