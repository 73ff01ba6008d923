// File references on Windows: an HFILE (the file's HANDLE value), as the
// module's _lread/_lwrite/_llseek calls expect. The host's own reads use the
// same handle and put its position back.
#include <windows.h>

#include <cstring>

#include "driver.h"
#include "host_hooks.h"
#include "system_text.h"

namespace zerov::driver {

std::unique_ptr<FileRef> FileRef::Adopt(intptr_t opened, std::string* /*error*/) {
  std::unique_ptr<FileRef> file(new FileRef);
  file->ref_ = static_cast<int32_t>(opened);
  file->ownRef_ = file->ref_;
  if (HostHooks* hooks = InstalledHostHooks()) hooks->FileOpened(file->ref_);
  return file;
}

std::unique_ptr<FileRef> FileRef::Open(const std::string& path, Mode mode, std::string* error) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (error != nullptr) *error = path + ": it is a folder";
    return nullptr;
  }
  const DWORD access = mode == Mode::kRead ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
  const DWORD disposition = mode == Mode::kRead ? OPEN_EXISTING : CREATE_ALWAYS;
  HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = path + ": " + SystemErrorText(GetLastError());
    return nullptr;
  }
  // The module seeks in its files; a pipe or console cannot be sought.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    if (error != nullptr) {
      *error = path +
               ": it is a pipe or device, and the GIF module needs a file it can seek in: "
               "save the data to a file first";
    }
    return nullptr;
  }
  return Adopt(reinterpret_cast<intptr_t>(handle), error);
}

std::unique_ptr<FileRef> FileRef::FromBytes(const uint8_t* data, size_t size) {
  char folder[MAX_PATH];
  char path[MAX_PATH];
  if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "zv", 0, path) == 0)
    return nullptr;
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  size_t done = 0;
  while (done < size) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(size - done > 0x10000000 ? 0x10000000 : size - done);
    if (!WriteFile(handle, data + done, chunk, &wrote, nullptr) || wrote == 0) {
      CloseHandle(handle);
      return nullptr;
    }
    done += wrote;
  }
  SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
  return Adopt(reinterpret_cast<intptr_t>(handle), nullptr);
}

FileRef::~FileRef() {
  if (ref_ == -1) return;
  if (HostHooks* hooks = InstalledHostHooks()) hooks->FileClosing(ref_);
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(ref_)));
}

// A handle cannot be taken from the module or swapped under it: closing it
// would let the system give its number to the next file opened, which the
// module would then read or write.
bool FileRef::setAbortFlag(const std::atomic<bool>* /*flag*/, std::string* /*error*/) { return true; }

bool FileRef::aborted() const { return false; }

std::vector<uint8_t> FileRef::Contents() const {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(ownRef_));
  const DWORD size = GetFileSize(handle, nullptr);
  if (size == INVALID_FILE_SIZE || size == 0) return {};
  // Synchronous handles share one position, which the module owns: read at
  // offsets and put the position back.
  LONG high = 0;
  const DWORD saved = SetFilePointer(handle, 0, &high, FILE_CURRENT);
  std::vector<uint8_t> bytes(size);
  SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
  DWORD got = 0;
  if (!ReadFile(handle, bytes.data(), size, &got, nullptr)) got = 0;
  bytes.resize(got);
  SetFilePointer(handle, static_cast<LONG>(saved), &high, FILE_BEGIN);
  return bytes;
}

int64_t FileRef::ReadAt(int64_t offset, uint8_t* dest, int64_t count) const {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(ownRef_));
  // Synchronous handles share one position, which the module owns: read at
  // the offset and put the position back.
  LARGE_INTEGER zero{}, saved{}, at{};
  if (!SetFilePointerEx(handle, zero, &saved, FILE_CURRENT)) return -1;
  at.QuadPart = offset;
  int64_t done = 0;
  if (SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) {
    while (done < count) {
      const int64_t left = count - done;
      DWORD got = 0;
      const DWORD chunk = static_cast<DWORD>(left > 0x10000000 ? 0x10000000 : left);
      if (!ReadFile(handle, dest + done, chunk, &got, nullptr)) {
        if (done == 0) done = -1;
        break;
      }
      if (got == 0) break;
      done += got;
    }
  } else {
    done = -1;
  }
  SetFilePointerEx(handle, saved, nullptr, FILE_BEGIN);
  return done;
}

int64_t FileRef::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(static_cast<intptr_t>(ownRef_)), &size)) return -1;
  return size.QuadPart;
}

std::string FileRef::WhyWritesFail() const {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(ownRef_));
  // The position belongs to the module: write at the end and put it back.
  LARGE_INTEGER zero{}, saved{}, end{};
  if (!SetFilePointerEx(handle, zero, &saved, FILE_CURRENT) ||
      !SetFilePointerEx(handle, zero, &end, FILE_END)) {
    return SystemErrorText(GetLastError());
  }
  const uint8_t probe = 0;
  DWORD wrote = 0;
  std::string reason;
  if (!WriteFile(handle, &probe, 1, &wrote, nullptr)) {
    reason = SystemErrorText(GetLastError());
  } else if (wrote > 0) {
    // Taken back: the file ends where the module left it.
    SetFilePointerEx(handle, end, nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
  }
  SetFilePointerEx(handle, saved, nullptr, FILE_BEGIN);
  return reason;
}

}  // namespace zerov::driver
