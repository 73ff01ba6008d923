/*
 * Buffers bytes between callers and the system's reads and writes. Bytes that a peek took early
 * wait in a queue that later reads drain first, and output gathers in a block that is flushed when
 * full.
 */
#include "system/file_stream.h"

#include <algorithm>
#include <cstring>

namespace zerov::cli {

// The static lives until the program ends, so the flag outlives the streams that poll it.
const std::atomic<bool>* NeverInterrupted() {
  static const std::atomic<bool> never{false};
  return &never;
}

int64_t InputStream::Read(uint8_t* dest, size_t count, std::string* error) {
  // Peeked bytes are handed out alone: with 8 queued, a request for 100 returns 8, so a short
  // count does not mean the end of the file.
  if (!peeked_.empty()) {
    const size_t take = std::min(count, peeked_.size());
    std::memcpy(dest, peeked_.data(), take);
    peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<std::ptrdiff_t>(take));
    offset_ += static_cast<int64_t>(take);
    return static_cast<int64_t>(take);
  }
  const int64_t got = ReadFromSystem(dest, count, error);
  if (got > 0) offset_ += got;
  return got;
}

int64_t InputStream::Peek(uint8_t* dest, size_t count, std::string* error) {
  while (peeked_.size() < count) {
    uint8_t chunk[64];
    const int64_t got = ReadFromSystem(chunk, std::min(count - peeked_.size(), sizeof chunk), error);
    // Bytes gathered before the failure stay queued for later reads.
    if (got < 0) return -1;
    if (got == 0) break;
    peeked_.insert(peeked_.end(), chunk, chunk + got);
  }
  const size_t have = std::min(count, peeked_.size());
  // An empty file leaves nothing peeked, and memcpy may not be handed the
  // null data() of an empty vector even for no bytes.
  if (have > 0) std::memcpy(dest, peeked_.data(), have);
  return static_cast<int64_t>(have);
}

bool OutputStream::Write(const uint8_t* bytes, size_t count, std::string* error) {
  while (count > 0 && failure_.empty()) {
    const size_t room = kBufferBytes - buffer_.size();
    const size_t take = count < room ? count : room;
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    count -= take;
    // With 65,530 bytes buffered, a write of 10 adds 6, flushes, then buffers the other 4.
    if (buffer_.size() == kBufferBytes && !Flush(error)) return false;
  }
  if (!failure_.empty()) *error = failure_;
  return failure_.empty();
}

}  // namespace zerov::cli
