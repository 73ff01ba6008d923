/*
 * Makes a folder for a test and writes files that are mostly hole. TempDir owns its folder until
 * destruction, so paths made with its operator/ are of use only while it lives. WriteSparseFile
 * has a Windows and a POSIX version with the same steps: write the head, extend the file to the
 * tail's offset, write the tail there.
 */
#include "support/large_file.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zerov::test {

TempDir::TempDir() {
  // The process id separates test processes running at once, and the shared counter separates
  // folders within one process.
  static std::atomic<int> counter{0};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0;; ++attempt) {
#if defined(_WIN32)
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    const std::filesystem::path dir =
        base / ("zerov_large_" + std::to_string(process) + "_" + std::to_string(++counter));
    std::error_code error;
    // create_directory returns false for a folder that is already there, which sends the loop on
    // to the next number while tries remain.
    if (std::filesystem::create_directory(dir, error) || attempt > 100) {
      path_ = dir.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& name) const {
  return (std::filesystem::path(path_) / name).string();
}

#if defined(_WIN32)

bool WriteSparseFile(const std::string& path, const std::vector<uint8_t>& head, int64_t tailOffset,
                     const std::vector<uint8_t>& tail) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Without the flag NTFS would fill the hole with real zeros; a file
  // system that has no such flag (wine's, over a Unix one) leaves a hole anyway.
  DWORD ignored = 0;
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  DWORD written = 0;
  bool ok = WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr) &&
            written == head.size();
  LARGE_INTEGER at;
  at.QuadPart = tailOffset;
  // SetEndOfFile extends the file to the file pointer, which stays there, so the tail lands at
  // tailOffset.
  ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
       WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr) &&
       written == tail.size();
  CloseHandle(file);
  return ok;
}

#else

bool WriteSparseFile(const std::string& path, const std::vector<uint8_t>& head, int64_t tailOffset,
                     const std::vector<uint8_t>& tail) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  // ftruncate lengthens the file without writing data; pwrite takes its own offset, since the
  // descriptor's still stands after the head.
  ok = ok && ::ftruncate(fd, static_cast<off_t>(tailOffset)) == 0 &&
       ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(tailOffset)) ==
           static_cast<ssize_t>(tail.size());
  ::close(fd);
  return ok;
}

#endif

}  // namespace zerov::test
