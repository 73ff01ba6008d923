// The image data deflated in strips on several threads, inflated again by
// zlib's own inflate, which checks that the strips join into one stream
// (each flushed to a byte boundary, the last one finished), that every
// strip's matches into its dictionary point at the bytes really before it,
// and that the combined Adler-32 is the whole stream's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/png_deflate.h"
#include "system/system.h"

namespace zerov::test {
namespace {

using cli::DeflateOutcome;
using cli::DeflateRows;
using cli::DeflateSettings;
using cli::FilteredRows;
using Bytes = std::vector<uint8_t>;

// Rows that repeat every third row with noise in between, so that a strip's
// best matches reach back into the rows before it: a dictionary made of the
// wrong rows inflates to different bytes.
Bytes MakeImageData(int rows, size_t rowBytes) {
  Bytes data(static_cast<size_t>(rows) * rowBytes);
  uint32_t noise = 12345;
  for (int y = 0; y < rows; ++y) {
    for (size_t x = 0; x < rowBytes; ++x) {
      noise = noise * 1103515245u + 12345u;
      const uint8_t pattern = static_cast<uint8_t>((x * 7 + (y % 3) * 50) ^ (x >> 3));
      data[y * rowBytes + x] = x % 16 == 5 ? static_cast<uint8_t>(noise >> 24) : pattern;
    }
  }
  return data;
}

FilteredRows RowsOf(const Bytes& data, int rows, size_t rowBytes, std::atomic<int>* calls = nullptr) {
  FilteredRows filtered;
  filtered.rows = rows;
  filtered.rowBytes = rowBytes;
  filtered.row = [&data, rowBytes, calls](int y, uint8_t* out) {
    if (calls != nullptr) calls->fetch_add(1);
    std::copy_n(&data[y * rowBytes], rowBytes, out);
  };
  return filtered;
}

struct Deflated {
  DeflateOutcome outcome = DeflateOutcome::kDone;
  Bytes stream;
  int puts = 0;
};

Deflated Deflate(const FilteredRows& rows, const DeflateSettings& settings,
                 const std::function<bool()>& cancelled = [] { return false; }) {
  Deflated result;
  result.outcome = DeflateRows(rows, settings, cancelled, [&result](const uint8_t* bytes, size_t size) {
    result.stream.insert(result.stream.end(), bytes, bytes + size);
    ++result.puts;
    return true;
  });
  return result;
}

// The stream inflated, or an empty string and the reason.
::testing::AssertionResult InflatesTo(const Bytes& stream, const Bytes& expected) {
  Bytes out(expected.size() + 1);
  uLongf outSize = static_cast<uLongf>(out.size());
  const int status = uncompress(out.data(), &outSize, stream.data(), static_cast<uLong>(stream.size()));
  if (status != Z_OK) return ::testing::AssertionFailure() << "inflate fails: " << status;
  out.resize(outSize);
  if (out != expected) return ::testing::AssertionFailure() << "inflates to other bytes (" << outSize << ")";
  return ::testing::AssertionSuccess();
}

// The same stream, or where two first differ.
::testing::AssertionResult SameBytes(const Bytes& a, const Bytes& b) {
  if (a == b) return ::testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
  return ::testing::AssertionFailure() << "streams of " << a.size() << " and " << b.size()
                                       << " bytes differ from byte " << at;
}

TEST(PngDeflate, StripsJoinIntoOneStreamAtEveryBoundary) {
  struct Case {
    const char* name;
    size_t rowBytes;
    int rowsPerStrip;
    int rows;
    int threads;
    int level;
  };
  const Case cases[] = {
      {"one_row", 101, 4, 1, 3, 6},
      {"exactly_one_strip", 101, 4, 4, 3, 6},
      {"a_strip_and_a_row", 101, 4, 5, 3, 6},
      {"two_strips_exactly", 101, 4, 8, 2, 6},
      {"many_strips_more_than_slots", 101, 4, 4 * 17 + 3, 3, 3},
      {"one_byte_rows", 2, 3, 50, 4, 6},
      // The dictionary spans several rows, then lies inside one long row.
      {"dictionary_of_many_rows", 3001, 20, 90, 3, 3},
      {"rows_longer_than_the_window", 40001, 2, 9, 3, 6},
      {"a_thread_per_strip", 513, 8, 64, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = MakeImageData(c.rows, c.rowBytes);
    DeflateSettings settings;
    settings.level = c.level;
    settings.threads = c.threads;
    settings.stripBytes = c.rowsPerStrip * c.rowBytes - c.rowBytes / 2;  // rounded up to whole rows
    settings.fewestStrips = 1;
    const Deflated strips = Deflate(RowsOf(data, c.rows, c.rowBytes), settings);
    ASSERT_EQ(strips.outcome, DeflateOutcome::kDone);
    EXPECT_TRUE(InflatesTo(strips.stream, data));
    // The caller's thread alone deflates the same strips to the same bytes.
    settings.threads = 1;
    const Deflated here = Deflate(RowsOf(data, c.rows, c.rowBytes), settings);
    ASSERT_EQ(here.outcome, DeflateOutcome::kDone);
    EXPECT_TRUE(SameBytes(here.stream, strips.stream));
    settings.fewestStrips = c.rows + 1;  // more strips than the rows could make: one stream
    const Deflated serial = Deflate(RowsOf(data, c.rows, c.rowBytes), settings);
    ASSERT_EQ(serial.outcome, DeflateOutcome::kDone);
    EXPECT_TRUE(InflatesTo(serial.stream, data));
    // What the strips cost over one stream: a flush and a fresh block each.
    const size_t stripCount = (c.rows + c.rowsPerStrip - 1) / c.rowsPerStrip;
    EXPECT_LE(strips.stream.size(), serial.stream.size() + 40 * stripCount);
    if (stripCount > 1) {
      EXPECT_FALSE(SameBytes(strips.stream, serial.stream));
    }
  }
}

// Whether image data is cut into strips, and where, follows from its size
// alone: any number of threads, however their work interleaves, gives the
// bytes the caller's thread gives by itself.
TEST(PngDeflate, TheBytesDependOnThePictureNotOnTheThreads) {
  struct Case {
    const char* name;
    size_t rowBytes;
    int rows;
    size_t stripBytes;
  };
  const Case cases[] = {
      // Just past the default kFewestStrips strips of 64 KiB: cut in strips.
      {"default_strips", 1025, 1025, DeflateSettings().stripBytes},
      // Just short of them: one stream, whatever the threads.
      {"one_stream_below_the_fewest", 1024, 1023, DeflateSettings().stripBytes},
      {"many_small_strips", 301, 900, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes data = MakeImageData(c.rows, c.rowBytes);
    DeflateSettings settings;
    settings.stripBytes = c.stripBytes;
    Bytes first;
    for (int threads : {1, 2, 16, 3}) {
      SCOPED_TRACE(threads);
      settings.threads = threads;
      const Deflated result = Deflate(RowsOf(data, c.rows, c.rowBytes), settings);
      ASSERT_EQ(result.outcome, DeflateOutcome::kDone);
      if (first.empty()) {
        EXPECT_TRUE(InflatesTo(result.stream, data));
        first = result.stream;
      } else {
        EXPECT_TRUE(SameBytes(result.stream, first));
      }
    }
  }
}

// One stream deflated serially is what zlib's own deflate makes of the
// same bytes at the same level: header, body and Adler-32.
TEST(PngDeflate, OneThreadWritesZlibsOwnStream) {
  const Bytes data = MakeImageData(40, 777);
  for (int level : {1, 3, 6, 9}) {
    SCOPED_TRACE(level);
    DeflateSettings settings;
    settings.level = level;
    const Deflated ours = Deflate(RowsOf(data, 40, 777), settings);
    Bytes reference(compressBound(static_cast<uLong>(data.size())));
    uLongf size = static_cast<uLongf>(reference.size());
    ASSERT_EQ(compress2(reference.data(), &size, data.data(), static_cast<uLong>(data.size()), level), Z_OK);
    reference.resize(size);
    EXPECT_TRUE(SameBytes(ours.stream, reference));
  }
}

TEST(PngDeflate, CancelStopsEveryThreadWithinARow) {
  const size_t rowBytes = 4001;
  const int rows = 400;
  const Bytes data = MakeImageData(rows, rowBytes);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::atomic<int> calls{0};
    std::atomic<int> callsWhenCancelled{-1};
    DeflateSettings settings;
    settings.level = 3;
    settings.threads = threads;
    settings.stripBytes = 10 * rowBytes;
    const Deflated result = Deflate(RowsOf(data, rows, rowBytes, &calls), settings, [&] {
      if (calls.load() < 100) return false;
      int expected = -1;
      callsWhenCancelled.compare_exchange_strong(expected, calls.load());
      return true;
    });
    EXPECT_EQ(result.outcome, DeflateOutcome::kCancelled);
    ASSERT_GE(callsWhenCancelled.load(), 0);
    // Each thread may finish the row it is on and make the dictionary of
    // one more strip (9 rows of 4001 bytes), no more.
    EXPECT_LE(calls.load() - callsWhenCancelled.load(), threads * 10);
    EXPECT_LT(calls.load(), rows);
  }
}

TEST(PngDeflate, AFailedPutStopsTheStripsAndIsReported) {
  const Bytes data = MakeImageData(200, 1000);
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    DeflateSettings settings;
    settings.threads = threads;
    settings.stripBytes = 8000;
    int puts = 0;
    const DeflateOutcome outcome = DeflateRows(
        RowsOf(data, 200, 1000), settings, [] { return false; },
        [&puts](const uint8_t*, size_t) { return ++puts < 3; });
    EXPECT_EQ(outcome, DeflateOutcome::kStopped);
    EXPECT_EQ(puts, 3);  // nothing is put after the failure
  }
}

// The share is the processors the process may run on (its affinity mask,
// which taskset narrows: ctest runs this once more on one processor), at
// most kSharedDeflateThreads.
TEST(PngDeflate, EncodesAtOnceShareTheirThreads) {
  const size_t strip = 65536;
  const int shared = std::min<int>(cli::kSharedDeflateThreads, cli::UsableProcessors());
  const int whole = shared >= 2 ? shared : 1;
  EXPECT_EQ(cli::DeflateThreads(15 * strip, strip).count(), 1);  // too small to split
  {
    const cli::DeflateThreads first(100 * strip, strip);
    const cli::DeflateThreads second(100 * strip, strip);
    const cli::DeflateThreads third(100 * strip, strip);
    EXPECT_EQ(first.count(), whole);
    EXPECT_EQ(second.count(), 1);  // the share is taken: this one runs on its caller's thread
    EXPECT_EQ(third.count(), 1);
  }
  // Given back: the next encode has them all again.
  EXPECT_EQ(cli::DeflateThreads(100 * strip, strip).count(), whole);
}

}  // namespace
}  // namespace zerov::test
