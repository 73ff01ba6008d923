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

namespace zerov::driver {

std::unique_ptr<FileRef> FileRef::Open(const std::string& path, Mode mode, std::string* error) {
  const int flags = mode == Mode::kRead ? O_RDONLY : (O_RDWR | O_CREAT | O_TRUNC);
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (error != nullptr) *error = path + ": " + std::strerror(errno);
    return nullptr;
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

}  // namespace zerov::driver
