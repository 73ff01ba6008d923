// Windows file access: the file reference is an HFILE, used with the
// 16-bit-era file functions the host's references are made for.
#include <windows.h>

#include "platform/platform.h"

namespace zerov {

// _lread and _lwrite answer HFILE_ERROR ((UINT)-1) on failure, which becomes
// -1 here as well.
int32_t PlatformRead(int32_t file, void* dest, int32_t count) {
  return static_cast<int32_t>(_lread(static_cast<HFILE>(file), dest, static_cast<UINT>(count)));
}

int32_t PlatformWrite(int32_t file, const void* src, int32_t count) {
  return static_cast<int32_t>(_lwrite(static_cast<HFILE>(file), static_cast<LPCCH>(src),
                                      static_cast<UINT>(count)));
}

int32_t PlatformSeek(int32_t file, int32_t offset, SeekOrigin origin) {
  // Origins 0 and 1 are FILE_BEGIN and FILE_CURRENT, as SeekOrigin's values.
  const LONG position = _llseek(static_cast<HFILE>(file), offset,
                                origin == SEEK_FROM_START ? FILE_BEGIN : FILE_CURRENT);
  if (position == HFILE_ERROR) return -1;
  if (position < 0) {
    // A position past 2 GiB comes back negative: it cannot be named in 32
    // signed bits. The move (only a relative one can get there) is undone,
    // in two halves so that negating the offset cannot overflow, and
    // reported as a failure: a failed seek leaves the file where it was.
    const LONG half = offset / 2;
    _llseek(static_cast<HFILE>(file), -half, FILE_CURRENT);
    _llseek(static_cast<HFILE>(file), -(offset - half), FILE_CURRENT);
    return -1;
  }
  return static_cast<int32_t>(position);
}

}  // namespace zerov
