// The decoder's shortcuts against the reference decoder: strings written as
// whole words, long ones a word at a time from the back, never past the end
// of a call's output, the new entry's character taken from the first word,
// and roots wider than a byte, whose pixels keep their low byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../lzw/lzw_harness.h"

namespace zerov::lzwtest {
namespace {

// The decoder in calls of `chunk` pixels, each into a buffer of its own
// followed by guard bytes that must stay untouched: the word stores may run
// past a string, never past the call's output.
DecodeOutcome DecodeGuarded(const std::vector<uint8_t>& stream, int rootBits, size_t total, int chunk) {
  TestHost t(stream);
  LzwCodec* codec = t.CreateCodec(true);
  t.StartReader(rootBits);
  DecodeOutcome out;
  out.pixels.assign(total, 0xEE);
  constexpr size_t kGuard = 16;
  std::vector<uint8_t> call;
  for (size_t done = 0; done < total;) {
    const size_t n = std::min(total - done, static_cast<size_t>(chunk));
    call.assign(n + kGuard, 0xEE);
    DecoderReadPixels(codec, call.data(), static_cast<int32_t>(n));
    for (size_t g = n; g < n + kGuard; ++g) {
      if (call[g] != 0xEE) ADD_FAILURE() << "a call of " << n << " wrote byte " << g - n << " past its end";
    }
    std::copy(call.begin(), call.begin() + static_cast<std::ptrdiff_t>(n),
              out.pixels.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  out.status = DecoderStatus(codec);
  out.result = t.state()->result;
  out.bytesRead = t.file.Position();
  out.nextCode = codec->nextCode;
  out.codeWidth = codec->codeWidth;
  out.prevCode = codec->prevCode;
  return out;
}

// Codes packed at the widths the reference decoder reads them at.
std::vector<uint8_t> PackedAsRead(const std::vector<int>& codes, int rootBits) {
  const test::ReferenceDecode listed = test::DecodeByRule(codes, rootBits, size_t{1} << 24);
  EXPECT_EQ(listed.codes.size(), codes.size());  // the end code is the last one
  std::vector<uint8_t> stream = test::SubBlocksOf(listed.codes);
  stream.push_back(0);
  return stream;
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

TEST(DecoderFastPath, CallsOfEverySizeMatchTheReferenceOnLongStrings) {
  for (int rootBits : {2, 5, 8, 9, 11}) {
    const std::vector<uint8_t> stream = PackedAsRead(RandomStream(rootBits, 6000, 0x9E3779B9u + rootBits), rootBits);
    const size_t total = 400000;
    const test::ReferenceDecode reference = test::DecodeByRule(stream, rootBits, total);
    // The stream must end inside the run, with long strings: otherwise the
    // comparison shows nothing.
    ASSERT_EQ(reference.pixels.back(), 0) << "rootBits " << rootBits;
    for (int chunk : {1, 7, 8, 9, 33, 61, 100, 333, 4096, 1 << 20}) {
      SCOPED_TRACE(testing::Message() << "rootBits " << rootBits << " chunk " << chunk);
      ExpectSameAsReference(DecodeGuarded(stream, rootBits, total, chunk), reference);
    }
  }
}

// Runs of 1 to 60 pixels of random colours: strings of every length from 1
// to over 40 mixed, the long ones in reach of every call end.
std::vector<uint8_t> RandomRuns(size_t count, int colours, uint32_t seed) {
  std::vector<uint8_t> pixels;
  uint32_t x = seed;
  while (pixels.size() < count) {
    x = x * 1664525u + 1013904223u;
    const size_t run = 1 + (x >> 8) % 60;
    pixels.insert(pixels.end(), std::min(run, count - pixels.size()), static_cast<uint8_t>((x >> 20) % colours));
  }
  return pixels;
}

// Calls of every size from 1 to 130 in turn, each guarded: the fast loop's
// count of codes must shrink with the room a long string leaves.
TEST(DecoderFastPath, CallsOfEverySizeInTurnMatchTheReference) {
  for (int rootBits : {2, 4, 8}) {
    const std::vector<uint8_t> pixels = RandomRuns(200000, 1 << (rootBits < 4 ? rootBits : 4), 77u + rootBits);
    std::vector<uint8_t> stream = test::SubBlocksOf(test::EncodeByRule(pixels, rootBits));
    stream.push_back(0);
    SCOPED_TRACE(testing::Message() << "rootBits " << rootBits);
    TestHost t(stream);
    t.CreateCodec(true);
    t.StartReader(rootBits);
    std::vector<uint8_t> call;
    for (size_t done = 0, size = 1; done < pixels.size(); size = size % 130 + 1) {
      const size_t n = std::min(size, pixels.size() - done);
      call.assign(n + 16, 0xEE);
      DecoderReadPixels(t.codec(), call.data(), static_cast<int32_t>(n));
      ASSERT_EQ(call[n], 0xEE) << "a call of " << n << " at " << done << " wrote past its end";
      ASSERT_TRUE(std::equal(call.begin(), call.begin() + static_cast<std::ptrdiff_t>(n),
                             pixels.begin() + static_cast<std::ptrdiff_t>(done)))
          << "a call of " << n << " at " << done;
      done += n;
    }
  }
}

// Roots of 9 bits show as their low bytes: 300 and 301 as 44 and 45, also
// inside the entries made from them.
TEST(DecoderFastPath, RootsWiderThanAByteGiveTheirLowByte) {
  // 514 = 300 301, 515 = 301 300, 516 (= nextCode when read) = 300 301 300.
  std::vector<uint8_t> stream = test::SubBlocksOf({{512, 10}, {300, 10}, {301, 10}, {514, 10}, {516, 10}, {513, 10}});
  stream.push_back(0);
  const std::vector<uint8_t> pixels = {44, 45, 44, 45, 44, 45, 44};
  for (int chunk : {1, 2, 3, 8, 64}) {
    SCOPED_TRACE(testing::Message() << "chunk " << chunk);
    const DecodeOutcome run = DecodeGuarded(stream, 9, pixels.size() + 4, chunk);
    std::vector<uint8_t> expected = pixels;
    expected.resize(pixels.size() + 4, 0);
    EXPECT_EQ(run.pixels, expected);
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
}  // namespace zerov::lzwtest
