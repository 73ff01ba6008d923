#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "system/file_stream.h"
#include "system/paths.h"
#include "system/system.h"

namespace zerov::cli {
namespace {

// How long one wait lasts before the interrupt flag is looked at again.
constexpr int kWaitMilliseconds = 50;

// Waits until `fd` is ready for `events`, looking at the flag between waits;
// false once the flag is set. A ready descriptor may also be one whose other
// end has gone: the read or write that follows says so.
bool WaitFor(int fd, short events, const std::atomic<bool>* interrupted) {
  for (;;) {
    if (interrupted->load(std::memory_order_relaxed)) return false;
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, kWaitMilliseconds);
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

void Pause() {
  const timespec pause{0, kWaitMilliseconds * 1000000L};
  ::nanosleep(&pause, nullptr);
}

bool IsFifo(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

}  // namespace

std::unique_ptr<InputStream> InputStream::Open(const std::string& path,
                                               const std::atomic<bool>* interrupted,
                                               std::string* error) {
  // "-": a copy of descriptor 0, closed with the stream. Else O_NONBLOCK:
  // opening a FIFO for reading would otherwise wait for a writer.
  const int fd = IsStandardStream(path) ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                        : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open (" + LastSystemError() + ")";
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    *error = S_ISDIR(info.st_mode) ? "cannot open (it is a folder)"
                                   : "cannot open (" + LastSystemError() + ")";
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<InputStream> stream(new InputStream);
  stream->handle_ = fd;
  // Waited on before each read, so that no read holds past an interrupt:
  // standard input's descriptor, shared with other processes, stays
  // blocking.
  stream->mayWait_ = !S_ISREG(info.st_mode);
  stream->interrupted_ = interrupted;
  return stream;
}

InputStream::~InputStream() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

int64_t InputStream::ReadFromSystem(uint8_t* dest, size_t count, std::string* error) {
  const int fd = static_cast<int>(handle_);
  for (;;) {
    // A FIFO whose writer has not come yet reads as its end; waiting for it
    // to be readable first waits for the writer (and its first bytes).
    if (mayWait_ && !WaitFor(fd, POLLIN, interrupted_)) {
      *error = "cancelled";
      return -1;
    }
    const ssize_t got = ::read(fd, dest, count);
    if (got >= 0) return got;
    if (errno == EINTR || errno == EAGAIN) continue;
    *error = "read error (" + LastSystemError() + ")";
    return -1;
  }
}

std::unique_ptr<OutputStream> OutputStream::OpenStandardOutput(const std::atomic<bool>* interrupted,
                                                               std::string* error) {
  // A copy of descriptor 1, closed with the stream.
  const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    *error = "cannot create (" + LastSystemError() + ")";
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  std::unique_ptr<OutputStream> stream(new OutputStream);
  stream->handle_ = fd;
  stream->interrupted_ = interrupted;
  stream->buffer_.reserve(kBufferBytes);
  stream->waitToWrite_ = !S_ISREG(info.st_mode);
  const int status = ::fcntl(fd, F_GETFL);
  stream->truncateAtEnd_ = S_ISREG(info.st_mode) && status != -1 && (status & O_APPEND) == 0;
  return stream;
}

std::unique_ptr<OutputStream> OutputStream::Open(const std::string& path, bool create,
                                                 const std::atomic<bool>* interrupted,
                                                 std::string* error) {
  if (IsStandardStream(path)) return OpenStandardOutput(interrupted, error);
  // O_NONBLOCK: opening a FIFO for writing fails (ENXIO) instead of waiting
  // while it has no reader, so the wait below can answer the flag; writes
  // that would block are waited for the same way.
  const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0);
  int fd = -1;
  for (;;) {
    fd = ::open(path.c_str(), flags, 0666);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno == ENXIO && IsFifo(path)) {
      if (interrupted->load(std::memory_order_relaxed)) {
        *error = "cancelled";
        return nullptr;
      }
      Pause();
      continue;
    }
    *error = "cannot create (" + LastSystemError() + ")";
    return nullptr;
  }
  std::unique_ptr<OutputStream> stream(new OutputStream);
  stream->handle_ = fd;
  stream->interrupted_ = interrupted;
  stream->buffer_.reserve(kBufferBytes);
  return stream;
}

OutputStream::~OutputStream() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool OutputStream::Flush(std::string* error) {
  const int fd = static_cast<int>(handle_);
  size_t done = 0;
  while (done < buffer_.size() && failure_.empty()) {
    size_t count = buffer_.size() - done;
    if (waitToWrite_) {
      if (!WaitFor(fd, POLLOUT, interrupted_)) {
        failure_ = "cancelled";
        break;
      }
      // A pipe that polls writable has room for PIPE_BUF bytes; a larger
      // write could wait for its reader past an interrupt.
      count = std::min(count, static_cast<size_t>(PIPE_BUF));
    }
    const ssize_t wrote = ::write(fd, buffer_.data() + done, count);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
    } else if (wrote < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (!WaitFor(fd, POLLOUT, interrupted_)) failure_ = "cancelled";
    } else {
      failure_ = "write error (" +
                 (wrote == 0 ? std::string("nothing was written") : LastSystemError()) + ")";
    }
  }
  buffer_.clear();
  if (!failure_.empty()) *error = failure_;
  return failure_.empty();
}

bool OutputStream::Finish(std::string* error) {
  bool flushed = Flush(error);
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (flushed && truncateAtEnd_) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0) {
      failure_ = "write error (" + LastSystemError() + ")";
      *error = failure_;
      flushed = false;
    }
  }
  if (::close(fd) != 0 && flushed) {
    failure_ = "write error (" + LastSystemError() + ")";
    *error = failure_;
    return false;
  }
  return flushed;
}

}  // namespace zerov::cli
