// File references on Windows: an HFILE (the file's HANDLE value), as the
// module's _lread/_lwrite/_llseek calls expect. Faults are injected by
// pointing the module's import entries for those three functions at the
// forwarders below.
#include <windows.h>

#include <cstring>
#include <mutex>

#include "driver.h"
#include "file_faults.h"
#include "system_text.h"
#include "win32_imports.h"

namespace zerov::driver {
namespace {

using file_faults::Admit;
using file_faults::AnyRegistered;
using file_faults::Operation;

using LreadFn = UINT(WINAPI*)(HFILE, LPVOID, UINT);
using LwriteFn = UINT(WINAPI*)(HFILE, LPCCH, UINT);
using LlseekFn = LONG(WINAPI*)(HFILE, LONG, int);

struct Kernel32File {
  LreadFn lread;
  LwriteFn lwrite;
  LlseekFn llseek;
};

template <typename Fn>
Fn Kernel32Function(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

const Kernel32File& Real() {
  static const Kernel32File real{Kernel32Function<LreadFn>("_lread"),
                                 Kernel32Function<LwriteFn>("_lwrite"),
                                 Kernel32Function<LlseekFn>("_llseek")};
  return real;
}

UINT WINAPI HookedLread(HFILE file, LPVOID buffer, UINT count) {
  if (!AnyRegistered()) return Real().lread(file, buffer, count);
  const int64_t allowed = Admit(file, Operation::kRead, count);
  if (allowed < 0) return static_cast<UINT>(HFILE_ERROR);
  if (allowed == 0 && count > 0) return 0;
  const UINT got = Real().lread(file, buffer, static_cast<UINT>(allowed));
  if (got == static_cast<UINT>(HFILE_ERROR)) file_faults::NoteSystemFailure(file, GetLastError());
  return got;
}

UINT WINAPI HookedLwrite(HFILE file, LPCCH buffer, UINT count) {
  if (!AnyRegistered()) return Real().lwrite(file, buffer, count);
  const int64_t allowed = Admit(file, Operation::kWrite, count);
  if (allowed < 0) return static_cast<UINT>(HFILE_ERROR);
  if (allowed == 0 && count > 0) return 0;
  const UINT wrote = Real().lwrite(file, buffer, static_cast<UINT>(allowed));
  if (wrote == static_cast<UINT>(HFILE_ERROR) || wrote < allowed) {
    file_faults::NoteSystemFailure(file, GetLastError());
  }
  return wrote;
}

LONG WINAPI HookedLlseek(HFILE file, LONG offset, int origin) {
  if (AnyRegistered() && Admit(file, Operation::kSeek, 0) < 0) return HFILE_ERROR;
  return Real().llseek(file, offset, origin);
}

// The module's code linked into this program calls through the program's
// own import table; patch it once, before the first reference exists.
void HookProgramOnce() {
  static std::once_flag once;
  std::call_once(once, [] { HookFileImports(GetModuleHandleA(nullptr)); });
}

// The reference of a newly opened handle, registered for fault injection.
int32_t Adopt(HANDLE handle) {
  HookProgramOnce();
  const int32_t ref = static_cast<int32_t>(reinterpret_cast<intptr_t>(handle));
  file_faults::Register(ref);
  return ref;
}

}  // namespace

void HookFileImports(void* module) {
  const ImportPatch patches[] = {
      {"_lread", reinterpret_cast<void*>(&HookedLread)},
      {"_lwrite", reinterpret_cast<void*>(&HookedLwrite)},
      {"_llseek", reinterpret_cast<void*>(&HookedLlseek)},
  };
  PatchImports(static_cast<HMODULE>(module), "kernel32.dll", patches, 3);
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
  std::unique_ptr<FileRef> file(new FileRef);
  file->ref_ = Adopt(handle);
  return file;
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
  std::unique_ptr<FileRef> file(new FileRef);
  file->ref_ = Adopt(handle);
  return file;
}

FileRef::~FileRef() {
  if (ref_ == -1) return;
  file_faults::Unregister(ref_);
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(ref_)));
}

void FileRef::setFaults(const FileFaults& faults) {
  file_faults::SetFaults(ref_, faults);
}

FileCalls FileRef::calls() const {
  return file_faults::CallsOf(ref_);
}

std::vector<uint8_t> FileRef::Contents() const {
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(ref_));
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
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(ref_));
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
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(static_cast<intptr_t>(ref_)), &size)) return -1;
  return size.QuadPart;
}

}  // namespace zerov::driver
