/*
 * Buffers output bytes and flushes each time the buffer fills, and supplies a shared flag that
 * stays false for callers with no interrupt to watch.
 */
#include "file_stream.h"

namespace zerov::cli {

const std::atomic<bool>* NeverInterrupted() {
  static const std::atomic<bool> never{false};
  return &never;
}

bool OutputStream::Write(const uint8_t* bytes, size_t count, std::string* error) {
  while (count > 0 && failure_.empty()) {
    const size_t room = kBufferBytes - buffer_.size();
    const size_t take = count < room ? count : room;
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    count -= take;
    if (buffer_.size() == kBufferBytes && !Flush(error)) return false;
  }
  // A failure already recorded skips the loop, so each later call reports it again, even with a
  // zero count.
  if (!failure_.empty()) *error = failure_;
  return failure_.empty();
}

}  // namespace zerov::cli
