// The zlib stream of a PNG's image data, deflated in strips of rows on
// helper threads so that a large picture's encode takes a fraction of its
// serial time, with a file only slightly larger than one serial stream.
// Each strip after the first starts from the 32 KiB of row bytes before it
// as its dictionary and ends on a byte boundary (a sync flush), so that the
// strips laid end to end are one deflate stream; the Adler-32 of the whole
// is combined from the strips'. Where the strips begin and end depends on
// the picture alone, never on the threads: one thread or sixteen write the
// same bytes, and the threads only decide who deflates which strip. Strips
// are handed out in order, at most a few more than there are threads, so
// the memory is bounded by the thread count, not the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zerov::cli {

// The image data before compression: `rows` rows of `rowBytes` bytes each,
// the filter byte first. row(y, out) writes row y into out; it is called for
// any row in any order, from several threads at once, so it may read the
// picture but keep no state.
struct FilteredRows {
  int rows = 0;
  size_t rowBytes = 0;
  std::function<void(int y, uint8_t* out)> row;
};

// Image data of fewer strips' worth than this is one stream: below it a
// serial deflate takes a few tens of milliseconds, and each strip's flush
// and fresh start would make the file larger than one stream (the
// benchmark's 640 x 480 RGB canvas by 235 bytes in 14 strips).
constexpr int kFewestStrips = 16;

struct DeflateSettings {
  int level = 6;
  // Threads deflating at once. 1 deflates every strip on the caller's
  // thread; more are started beside the caller, which puts out what they
  // deflate. The bytes are the same either way.
  int threads = 1;
  // Uncompressed bytes of a strip, rounded up to whole rows. Each strip
  // hashes its 32 KiB dictionary and ends with a flush: at 64 KiB the
  // photograph's PNG is 0.1 % larger than one stream, and a strip waiting
  // to be put holds about 50 KiB.
  size_t stripBytes = size_t{1} << 16;
  // Image data under fewestStrips * stripBytes is deflated as one stream.
  int fewestStrips = kFewestStrips;
};

enum class DeflateOutcome {
  kDone,
  kStopped,      // `put` returned false (the stream failed)
  kCancelled,    // `cancelled` answered true; looked at once per row
  kOutOfMemory,  // zlib or a buffer could not get its memory
};

// Deflates `rows` into one zlib stream, header and Adler-32 included, and
// hands it to `put` in order, on the caller's thread, in pieces as they are
// ready. `cancelled` is called from every deflating thread.
DeflateOutcome DeflateRows(const FilteredRows& rows, const DeflateSettings& settings,
                           const std::function<bool()>& cancelled,
                           const std::function<bool(const uint8_t* bytes, size_t size)>& put);

// The threads an encode of `bytes` uncompressed bytes deflates on, taken
// from the process's share for as long as this lives: 1 (the caller's own,
// taken from no share) below kFewestStrips strips' worth or when fewer
// than two are free, else up to kSharedDeflateThreads. Jobs that run at once (-j N)
// thus add at most that many threads, each with its zlib state and strip
// buffers, to the process, whatever N is.
constexpr int kSharedDeflateThreads = 8;
class DeflateThreads {
 public:
  DeflateThreads(size_t bytes, size_t stripBytes);
  ~DeflateThreads();
  DeflateThreads(const DeflateThreads&) = delete;
  DeflateThreads& operator=(const DeflateThreads&) = delete;
  int count() const { return count_; }

 private:
  int count_ = 1;
  int taken_ = 0;
};

}  // namespace zerov::cli
