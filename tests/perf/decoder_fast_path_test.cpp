// The bulk decoder's shortcuts against the pixel-at-a-time form: strings
// written as whole words, long ones a word at a time from the back, never
// past the end of a call's output, the new entry's character
// taken from the first word, and roots wider than a byte, whose characters
// the table keeps in full while the pixels keep their low byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../lzw/lzw_harness.h"

namespace zerov::lzwtest {
namespace {

struct DecodeRun {
  std::vector<uint8_t> pixels;
  std::vector<CodeAtWidth> requests;
  int16_t status = 0;
  std::vector<LzwEntry> table;
};

// chunk 0: DecoderNextPixel per pixel; otherwise DecoderReadPixels in calls
// of `chunk` pixels, each into a buffer of its own followed by guard bytes
// that must stay untouched: the word stores may run past a string, never
// past the call's output.
DecodeRun Decode(int rootBits, const std::vector<int>& codes, size_t total, int chunk) {
  TestHost t;
  LzwCodec* codec = t.CreateCodec(true);
  ScriptedCodes script(codes, (1 << rootBits) + 1);
  DecoderStart(codec, rootBits, ScriptedCodes::Read, script.handle());
  DecodeRun run;
  run.pixels.assign(total, 0xEE);
  constexpr size_t kGuard = 16;
  std::vector<uint8_t> call;
  for (size_t done = 0; done < total;) {
    if (chunk == 0) {
      run.pixels[done++] = DecoderNextPixel(t.codec());
    } else {
      const size_t n = std::min(total - done, static_cast<size_t>(chunk));
      call.assign(n + kGuard, 0xEE);
      DecoderReadPixels(t.codec(), call.data(), static_cast<int32_t>(n));
      for (size_t g = n; g < n + kGuard; ++g) {
        if (call[g] != 0xEE) ADD_FAILURE() << "a call of " << n << " wrote byte " << g - n << " past its end";
      }
      std::copy(call.begin(), call.begin() + static_cast<std::ptrdiff_t>(n),
                run.pixels.begin() + static_cast<std::ptrdiff_t>(done));
      done += n;
    }
  }
  run.requests = script.requests();
  run.status = DecoderStatus(t.codec());
  const LzwEntry* table = Deref<LzwEntry>(t.codec()->stringTable);
  run.table.assign(table, table + kLzwTableSize);
  return run;
}

void ExpectSameRun(const DecodeRun& run, const DecodeRun& reference) {
  EXPECT_EQ(run.pixels, reference.pixels);
  EXPECT_EQ(run.status, reference.status);
  EXPECT_EQ(run.requests, reference.requests);
  for (size_t k = 0; k < reference.table.size(); ++k) {
    ASSERT_EQ(run.table[k].prefix, reference.table[k].prefix) << "entry " << k;
    ASSERT_EQ(run.table[k].suffix, reference.table[k].suffix) << "entry " << k;
  }
}

// A valid code stream that favours the newest entries, so that strings grow
// long (well past one word), with a clear now and then and codes equal to
// nextCode; ends with the end code.
std::vector<int> RandomStream(int rootBits, int codeCount, uint32_t seed) {
  uint32_t x = seed;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const int clearCode = 1 << rootBits;
  std::vector<int> codes = {clearCode};
  int nextCode = clearCode + 2;
  int prevCode = -1;
  for (int i = 0; i < codeCount; ++i) {
    if (next() % 3000 == 0) {
      codes.push_back(clearCode);
      nextCode = clearCode + 2;
      prevCode = -1;
      continue;
    }
    int code;
    const int newest = nextCode < kLzwTableSize ? nextCode : kLzwTableSize - 1;
    if (prevCode < 0 || newest < clearCode + 2 || next() % 4 == 0) {
      code = static_cast<int>(next() % static_cast<uint32_t>(clearCode));
    } else {
      code = newest - static_cast<int>(next() % 8);
      if (code < clearCode + 2) code = static_cast<int>(next() % static_cast<uint32_t>(clearCode));
    }
    codes.push_back(code);
    if (prevCode >= 0 && nextCode < kLzwTableSize) ++nextCode;
    prevCode = code;
  }
  codes.push_back(clearCode + 1);
  return codes;
}

TEST(DecoderFastPath, BulkCallsMatchPixelAtATimeOnLongStrings) {
  for (int rootBits : {2, 5, 8, 9, 11}) {
    const std::vector<int> codes = RandomStream(rootBits, 6000, 0x9E3779B9u + rootBits);
    const size_t total = 400000;
    const DecodeRun reference = Decode(rootBits, codes, total, 0);
    // The stream must end inside the run, with long strings: otherwise the
    // comparison shows nothing.
    ASSERT_EQ(reference.pixels.back(), 0) << "rootBits " << rootBits;
    for (int chunk : {1, 7, 8, 9, 61, 4096, 1 << 20}) {
      SCOPED_TRACE(testing::Message() << "rootBits " << rootBits << " chunk " << chunk);
      ExpectSameRun(Decode(rootBits, codes, total, chunk), reference);
    }
  }
}

// Roots of 9 bits: 300 and 301 show as their low bytes 44 and 45, but the
// entries made from them append the whole root.
TEST(DecoderFastPath, RootsWiderThanAByteKeepTheirValueInTheTable) {
  // 514 = 300 301, 515 = 301 300, 516 (= nextCode when read) = 300 301 300.
  const std::vector<int> codes = {512, 300, 301, 514, 516, 513};
  const std::vector<uint8_t> pixels = {44, 45, 44, 45, 44, 45, 44};
  struct Entry {
    int index, prefix, suffix;
  };
  const Entry entries[] = {{514, 300, 301}, {515, 301, 300}, {516, 514, 300}};
  for (int chunk : {0, 1, 2, 3, 8, 64}) {
    SCOPED_TRACE(testing::Message() << "chunk " << chunk);
    const DecodeRun run = Decode(9, codes, pixels.size() + 4, chunk);
    std::vector<uint8_t> expected = pixels;
    expected.resize(pixels.size() + 4, 0);
    EXPECT_EQ(run.pixels, expected);
    EXPECT_EQ(run.status, 0);
    for (const Entry& e : entries) {
      EXPECT_EQ(run.table[e.index].prefix, e.prefix) << "entry " << e.index;
      EXPECT_EQ(run.table[e.index].suffix, e.suffix) << "entry " << e.index;
    }
  }
}

}  // namespace
}  // namespace zerov::lzwtest
