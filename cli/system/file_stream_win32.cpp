/*
 * Reads and writes files, and the process's standard input and output, through Win32 handles kept
 * as integers in handle_, where -1 means none. Opening yields a stream that owns its handle, or
 * null with *error set. Output gathers in buffer_; Flush passes it to the system and Finish
 * flushes, then closes. The first write failure stays in failure_ and is reported again by later
 * flushes. The destructors only close, so bytes still buffered are lost unless Finish runs first.
 */
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "system/file_stream.h"
#include "system/paths.h"
#include "system/system.h"

namespace zerov::cli {
namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A handle of this process's own to the file behind the C runtime's
// `stream`, closed with the stream while the runtime keeps its own; null
// with *error set to `failure` and the reason.
HANDLE CopyOfStandardHandle(FILE* stream, const char* failure, std::string* error) {
  const HANDLE standard = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  HANDLE own = nullptr;
  // The FALSE keeps child processes from inheriting the copy, and DUPLICATE_SAME_ACCESS makes the
  // access argument of 0 irrelevant.
  if (standard == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), standard, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    *error = std::string(failure) + " (" + LastSystemError() + ")";
    return nullptr;
  }
  return own;
}

}  // namespace

std::unique_ptr<InputStream> InputStream::Open(const std::string& path,
                                               const std::atomic<bool>* interrupted,
                                               std::string* error) {
  HANDLE handle = nullptr;
  if (IsStandardStream(path)) {
    handle = CopyOfStandardHandle(stdin, "cannot open", error);
  } else {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit too, so it is ruled out first;
    // CreateFileA then gives the reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *error = "cannot open (it is a folder)";
      return nullptr;
    }
    handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *error = "cannot open (" + LastSystemError() + ")";
      // Both branches now signal failure by null, so the one check below serves them.
      handle = nullptr;
    }
  }
  if (handle == nullptr) return nullptr;
  std::unique_ptr<InputStream> stream(new InputStream);
  stream->handle_ = reinterpret_cast<intptr_t>(handle);
  stream->interrupted_ = interrupted;
  return stream;
}

InputStream::~InputStream() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

int64_t InputStream::ReadFromSystem(uint8_t* dest, size_t count, std::string* error) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count: uncut, a request for 5 GiB would wrap to 1 GiB. Larger requests
  // are cut to 256 MiB, so a caller may get fewer bytes than it asked for.
  const DWORD chunk = static_cast<DWORD>(count > 0x10000000 ? 0x10000000 : count);
  if (!ReadFile(AsHandle(handle_), dest, chunk, &got, nullptr)) {
    // A pipe whose writer has gone reads as its end.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    *error = "read error (" + LastSystemError() + ")";
    return -1;
  }
  // At the end of a file ReadFile succeeds with no bytes, so 0 means the end here as it does for a
  // broken pipe.
  return got;
}

std::unique_ptr<OutputStream> OutputStream::OpenStandardOutput(const std::atomic<bool>* interrupted,
                                                               std::string* error) {
  const HANDLE handle = CopyOfStandardHandle(stdout, "cannot create", error);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<OutputStream> stream(new OutputStream);
  stream->handle_ = reinterpret_cast<intptr_t>(handle);
  stream->interrupted_ = interrupted;
  stream->buffer_.reserve(kBufferBytes);
  return stream;
}

std::unique_ptr<OutputStream> OutputStream::Open(const std::string& path, bool create,
                                                 const std::atomic<bool>* interrupted,
                                                 std::string* error) {
  if (IsStandardStream(path)) return OpenStandardOutput(interrupted, error);
  // Share mode 0 keeps others from opening the file until this handle is closed. CREATE_ALWAYS
  // empties an existing file; OPEN_EXISTING keeps its content and fails when there is none.
  HANDLE handle =
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = "cannot create (" + LastSystemError() + ")";
    return nullptr;
  }
  std::unique_ptr<OutputStream> stream(new OutputStream);
  stream->handle_ = reinterpret_cast<intptr_t>(handle);
  stream->interrupted_ = interrupted;
  stream->buffer_.reserve(kBufferBytes);
  return stream;
}

OutputStream::~OutputStream() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

bool OutputStream::Flush(std::string* error) {
  size_t done = 0;
  while (done < buffer_.size() && failure_.empty()) {
    DWORD wrote = 0;
    // One call may take only part of the bytes, so the loop goes on from `done`. Success with
    // nothing written counts as failure, or the loop might never end.
    if (!WriteFile(AsHandle(handle_), buffer_.data() + done,
                   static_cast<DWORD>(buffer_.size() - done), &wrote, nullptr) ||
        wrote == 0) {
      failure_ = "write error (" + LastSystemError() + ")";
    }
    done += wrote;
  }
  // Emptied after a failure too: the rest is dropped, and failure_ stops later calls from writing
  // beyond the gap.
  buffer_.clear();
  if (!failure_.empty()) *error = failure_;
  return failure_.empty();
}

bool OutputStream::Finish(std::string* error) {
  const bool flushed = Flush(error);
  HANDLE handle = AsHandle(handle_);
  // Given up before the close, so that the destructor cannot close the same handle again.
  handle_ = -1;
  // A failed close is reported only after a good flush; otherwise the earlier reason stays in
  // *error.
  if (!CloseHandle(handle) && flushed) {
    failure_ = "write error (" + LastSystemError() + ")";
    *error = failure_;
    return false;
  }
  return flushed;
}

}  // namespace zerov::cli
