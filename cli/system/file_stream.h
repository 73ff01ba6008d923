// Byte streams over the files the tool reads or writes from start to end
// (the PNG side of a conversion): regular files, and natively also FIFOs,
// pipes, terminals and character devices. No call waits without answering
// the interrupt flag: not opening a FIFO whose other end is not open yet,
// not reading a pipe that has nothing in it, not writing one that is full.
// Failures are put as "read error (REASON)" and "write error (REASON)" with
// the system's reason, or "cancelled" once the flag is set. The path "-"
// is the tool's standard input or output, read or written from where it
// stands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zerov::cli {

class InputStream {
 public:
  // Null with *error set ("cannot open (REASON)", "cannot open (it is a
  // folder)") when `path` cannot be read. The flag must outlive the stream.
  // "-": standard input, whose descriptor is shared with other processes
  // and so is never made non-blocking: each read waits for bytes first.
  static std::unique_ptr<InputStream> Open(const std::string& path,
                                           const std::atomic<bool>* interrupted,
                                           std::string* error);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Up to `count` bytes into `dest`: the number read, 0 at the end of the
  // file, -1 with *error set.
  int64_t Read(uint8_t* dest, size_t count, std::string* error);
  // The next `count` bytes (fewer only at the end of the file) into
  // `dest` without consuming them: the reads that follow hand them out
  // again. The number peeked, or -1 with *error set. Lets the tool tell a
  // PNG from a JPEG by its first bytes even through a pipe.
  int64_t Peek(uint8_t* dest, size_t count, std::string* error);
  // Bytes read so far: the offset of the next byte.
  int64_t offset() const { return offset_; }
  bool cancelled() const { return interrupted_->load(std::memory_order_relaxed); }

 private:
  InputStream() = default;
  // One read of the system's (_posix / _win32): as Read, without the
  // peeked bytes and without moving offset().
  int64_t ReadFromSystem(uint8_t* dest, size_t count, std::string* error);
  intptr_t handle_ = -1;
  bool mayWait_ = false;  // not a regular file: reads may have to wait
  const std::atomic<bool>* interrupted_ = nullptr;
  int64_t offset_ = 0;
  std::vector<uint8_t> peeked_;  // bytes Peek read, not yet handed out
};

class OutputStream {
 public:
  // Opens `path` for writing from its start: created or emptied when
  // `create`, else it must exist (a FIFO, terminal or device written
  // straight into). Null with *error set ("cannot create (REASON)",
  // "cancelled" when interrupted while waiting for a FIFO's reader).
  // "-" (`create` aside): standard output, from where it stands; natively
  // a regular file there is cut at the end of what was written, as a
  // redirection that empties the file would leave it, unless it appends
  // (the shells of Windows redirect into an emptied file only). Its
  // descriptor is shared and stays blocking: each write waits until the
  // pipe takes bytes, and gives it no more than it takes at once.
  static std::unique_ptr<OutputStream> Open(const std::string& path, bool create,
                                            const std::atomic<bool>* interrupted,
                                            std::string* error);
  ~OutputStream();  // closes without reporting: call Finish for the outcome
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Buffers the bytes and writes them as the buffer fills; false with
  // *error set, and false for every later call.
  bool Write(const uint8_t* bytes, size_t count, std::string* error);
  // Writes what is buffered and closes the file, reporting a failure that
  // showed only then (a full disk often does).
  bool Finish(std::string* error);
  // Polled by the encoders once per row, so that an interrupt answers even
  // while the bytes compress to nothing.
  bool cancelled() const { return interrupted_->load(std::memory_order_relaxed); }

 private:
  static constexpr size_t kBufferBytes = size_t{1} << 16;
  OutputStream() = default;
  static std::unique_ptr<OutputStream> OpenStandardOutput(const std::atomic<bool>* interrupted,
                                                          std::string* error);
  bool Flush(std::string* error);
  intptr_t handle_ = -1;
  bool waitToWrite_ = false;    // a blocking pipe or device: wait, then write what it takes at once
  bool truncateAtEnd_ = false;  // natively: a regular file on standard output, not appended to
  const std::atomic<bool>* interrupted_ = nullptr;
  std::vector<uint8_t> buffer_;
  std::string failure_;  // the first failure, repeated by later calls
};

// A flag that is never set, for streams no one interrupts.
const std::atomic<bool>* NeverInterrupted();

}  // namespace zerov::cli
