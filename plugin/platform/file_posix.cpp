// POSIX file access: the file reference is a file descriptor.
#include <unistd.h>

#include "platform/platform.h"

namespace zerov {

int32_t PlatformRead(int32_t file, void* dest, int32_t count) {
  return static_cast<int32_t>(::read(file, dest, static_cast<size_t>(count)));
}

int32_t PlatformWrite(int32_t file, const void* src, int32_t count) {
  return static_cast<int32_t>(::write(file, src, static_cast<size_t>(count)));
}

int32_t PlatformSeek(int32_t file, int32_t offset, SeekOrigin origin) {
  const off_t position = ::lseek(file, offset, origin == SEEK_FROM_START ? SEEK_SET : SEEK_CUR);
  if (position < 0) return -1;
  if (position > INT32_MAX) {
    // Positions beyond 2 GiB cannot be expressed to the caller: the move
    // (only a relative one can get there) is undone and reported as a
    // failure, and a failed seek leaves the file where it was.
    ::lseek(file, position - offset, SEEK_SET);
    return -1;
  }
  return static_cast<int32_t>(position);
}

}  // namespace zerov
