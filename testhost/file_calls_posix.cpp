// The module does its file I/O itself with read, write and lseek on the
// descriptor, so the test host injects file faults by defining those
// functions in the program. The test host is linked statically, so the
// module's code linked into the same program binds here at link time; the
// test program exports these symbols (see CMakeLists.txt), so a dlopen'ed
// ZEROV.ZKI binds here too. Descriptors without a registered reference, and
// the registered ones on every call that is not the injected fault, go on to
// the next definition: libc's, or a sanitizer's interceptor in front of it.
//
// This file includes no header that declares read, write or lseek, so the
// definitions below cannot clash with the headers' attributes.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "file_calls.h"
#include "file_faults.h"

extern "C" long syscall(long number, ...) noexcept;
extern "C" [[noreturn]] void __chk_fail(void) noexcept;

namespace {

using zerov::testhost::file_faults::Admit;
using zerov::testhost::file_faults::AnyRegistered;
using zerov::testhost::file_faults::Operation;

using ReadFn = ssize_t (*)(int, void*, size_t);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using SeekFn = off_t (*)(int, off_t, int);
static_assert(sizeof(off_t) == 8, "lseek and lseek64 share one forwarder");

ssize_t SyscallRead(int fd, void* buffer, size_t count) {
  return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, count));
}
ssize_t SyscallWrite(int fd, const void* buffer, size_t count) {
  return static_cast<ssize_t>(syscall(SYS_write, fd, buffer, count));
}
off_t SyscallSeek(int fd, off_t offset, int whence) {
  return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
}

// dlsym may itself read a file the first time it runs; such a nested call
// goes straight to the kernel instead of recursing into the lookup.
thread_local bool tResolving = false;

template <typename Fn>
Fn NextDefinition(std::atomic<Fn>& cache, const char* name, Fn fallback) {
  Fn found = cache.load(std::memory_order_acquire);
  if (found != nullptr) return found;
  if (tResolving) return fallback;
  tResolving = true;
  found = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
  tResolving = false;
  if (found == nullptr) found = fallback;
  cache.store(found, std::memory_order_release);
  return found;
}

std::atomic<ReadFn> gNextRead{nullptr};
std::atomic<WriteFn> gNextWrite{nullptr};
std::atomic<SeekFn> gNextSeek{nullptr};
std::atomic<SeekFn> gNextSeek64{nullptr};

ssize_t ForwardRead(int fd, void* buffer, size_t count) {
  return NextDefinition(gNextRead, "read", &SyscallRead)(fd, buffer, count);
}

ssize_t HookedRead(int fd, void* buffer, size_t count) {
  if (!AnyRegistered()) return ForwardRead(fd, buffer, count);
  const int64_t allowed = Admit(fd, Operation::kRead, static_cast<int64_t>(count));
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  if (allowed == 0 && count > 0)
    return 0;  // the short read of a 1-byte request looks like end of file
  return ForwardRead(fd, buffer, static_cast<size_t>(allowed));
}

ssize_t HookedWrite(int fd, const void* buffer, size_t count) {
  WriteFn next = NextDefinition(gNextWrite, "write", &SyscallWrite);
  if (!AnyRegistered()) return next(fd, buffer, count);
  const int64_t allowed = Admit(fd, Operation::kWrite, static_cast<int64_t>(count));
  if (allowed < 0) {
    errno = EBADF;  // what a descriptor opened for reading answers
    return -1;
  }
  if (allowed == 0 && count > 0) return 0;
  return next(fd, buffer, static_cast<size_t>(allowed));
}

off_t HookedSeek(std::atomic<SeekFn>& cache, const char* name, int fd, off_t offset, int whence) {
  SeekFn next = NextDefinition(cache, name, &SyscallSeek);
  if (AnyRegistered() && Admit(fd, Operation::kSeek, 0) < 0) {
    errno = EINVAL;
    return -1;
  }
  return next(fd, offset, whence);
}

}  // namespace

namespace zerov::testhost {

// The definitions below are the routing: nothing to do at run time.
void RouteLinkedFileCalls() {}
void RouteLoadedFileCalls(void* /*library*/) {}

}  // namespace zerov::testhost

extern "C" {

// Referenced by the test host's link options so that the linker always
// takes this object from the archive, even into a program that would
// otherwise find read in a shared library first.
int zerov_testhost_file_calls = 0;

ssize_t read(int fd, void* buffer, size_t count) {
  return HookedRead(fd, buffer, count);
}

// _FORTIFY_SOURCE turns read into this when the buffer's size is known.
ssize_t __read_chk(int fd, void* buffer, size_t count, size_t bufferSize) {
  if (count > bufferSize) __chk_fail();
  return HookedRead(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  return HookedWrite(fd, buffer, count);
}

off_t lseek(int fd, off_t offset, int whence) noexcept {
  return HookedSeek(gNextSeek, "lseek", fd, offset, whence);
}

// What lseek becomes under _FILE_OFFSET_BITS=64.
int64_t lseek64(int fd, int64_t offset, int whence) noexcept {
  return HookedSeek(gNextSeek64, "lseek64", fd, static_cast<off_t>(offset), whence);
}

}  // extern "C"
