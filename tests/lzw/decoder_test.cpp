// The decoder over scripted code lists packed into sub-blocks: the reference
// decoder gives the pixels, widths and stops the cases expect, and the
// module's decoder the reference's pixels, status, bytes read and counters,
// in calls cut every way.
#include <algorithm>

#include <gtest/gtest.h>

#include "lzw_harness.h"

namespace zerov::lzwtest {
namespace {

static_assert(int{test::kReferenceBadCode} == int{LZW_BAD_CODE} &&
                  int{test::kReferenceDataEnded} == int{LZW_DATA_ENDED},
              "the reference reports in the codec's values");

struct DecoderCase {
  const char* name;
  int rootBits;
  std::vector<int> codes;
  std::vector<int> widths;      // each code is packed at its width, the last one repeated
  std::vector<uint8_t> pixels;  // before decoding stops; every later pixel is 0
  size_t codesRead;             // by the decoder, up to where it stops
  int16_t status;
};

std::vector<int> Repeat(std::vector<int> head, int code, int times, std::vector<int> tail) {
  head.insert(head.end(), static_cast<size_t>(times), code);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<DecoderCase> Cases() {
  std::vector<DecoderCase> cases = {
      // The first 6 arrives while nextCode is 6 and defines itself as 1 then 1;
      // the second adds entry 7, which widens to 4 bits before the end code.
      {"clear 1 6 6 end", 2, {4, 1, 6, 6, 5}, {3, 3, 3, 3, 4}, {1, 1, 1, 1, 1}, 5, LZW_OK},
      {"two clears in a row", 2, {4, 4, 1, 6, 5}, {3}, {1, 1, 1}, 5, LZW_OK},
      {"clear in mid-stream restarts the table", 2, {4, 2, 3, 4, 3, 2, 6, 5}, {3, 3, 3, 3, 3, 3, 3, 4},
       {2, 3, 3, 2, 3, 2}, 8, LZW_OK},
      {"code beyond the table", 2, {4, 1, 7, 1}, {3}, {1}, 3, LZW_BAD_CODE},
      {"first code equal to nextCode after the start", 2, {6, 1}, {3}, {}, 1, LZW_BAD_CODE},
      // After the clear, entry 6 still holds 1+1 from the old table: it must
      // not be emitted.
      {"first code equal to nextCode after a clear", 2, {4, 1, 6, 6, 4, 6, 1}, {3, 3, 3, 3, 4, 3},
       {1, 1, 1, 1, 1}, 6, LZW_BAD_CODE},
      // The end code is the first code read at the new width, with bits to
      // spare after it: the decoder's count of codes ahead stops at the
      // widening, and the code before the end code is the last string's.
      {"end code right after the width grows", 3, {8, 1, 2, 3, 4, 5, 6, 7, 9, 0, 0},
       {4, 4, 4, 4, 4, 4, 4, 4, 5}, {1, 2, 3, 4, 5, 6, 7}, 9, LZW_OK},
      // With one-byte sub-blocks, what follows the end code stays unread.
      {"nothing is read after the end code", 2, {4, 3, 5, 1, 1, 1, 1}, {3}, {3}, 3, LZW_OK},
      // 16 bits, whole bytes: the next code finds no data.
      {"data running out acts as an end code", 2, {4, 2, 2, 2, 2}, {3, 3, 3, 3, 4}, {2, 2, 2, 2}, 5,
       LZW_DATA_ENDED},
      {"roots of 1-bit-wide images", 2, {4, 0, 1, 6, 8, 5}, {3, 3, 3, 3, 4, 4}, {0, 1, 0, 1, 0, 1, 0}, 6,
       LZW_OK},
      // Root bits 1: nextCode 4 is already 2^2 after the clear, so the width
      // grows right after the first code, as the encoder's does when it
      // assigns code 4.
      {"root bits 1 widen after the first code", 1, {2, 1, 0, 4, 3}, {2, 2, 3, 3, 3}, {1, 0, 1, 0}, 5,
       LZW_OK},
      {"root bits 1 narrow again at a clear", 1, {2, 1, 2, 0, 3}, {2, 2, 3, 2, 3}, {1, 0}, 5, LZW_OK},
      // Root bits 0: the one root 0, clear 1, end 2; 1 bit, then 2, then 3.
      {"root bits 0", 0, {1, 0, 3, 2}, {1, 1, 2, 3}, {0, 0, 0}, 4, LZW_OK},
  };
  // A table filled to 4096 without a clear takes no more entries and keeps
  // 12 bits: codes 2..4091 of 1 make entries 6..4095 (each 1 1); the rest
  // add nothing, and 4095 is still valid.
  DecoderCase full{"full table takes no more entries", 2, Repeat({4}, 1, 4100, {4095, 5}), {3}, {}, 4103,
                   LZW_OK};
  full.pixels.assign(4100 + 2, 1);
  for (int next = 6, width = 3, i = 0; i < 4102; ++i) {
    full.widths.push_back(width);  // the width code i is read at
    if (i > 0 && next < 4096 && ++next == (1 << width) && width < 12) ++width;
  }
  cases.push_back(full);
  return cases;
}

std::vector<uint8_t> Packed(const DecoderCase& c, size_t subBlockSize) {
  std::vector<test::Code> codes;
  for (size_t i = 0; i < c.codes.size(); ++i) {
    const int width = c.widths[std::min(i, c.widths.size() - 1)];
    codes.push_back({static_cast<uint16_t>(c.codes[i]), width});
  }
  std::vector<uint8_t> stream = test::SubBlocksOf(codes, subBlockSize);
  stream.push_back(0);
  return stream;
}

TEST(Decoder, ScriptedStreamsInEveryCallPattern) {
  for (const DecoderCase& c : Cases()) {
    for (size_t subBlockSize : {1, 3, 255}) {
      SCOPED_TRACE(testing::Message() << c.name << ", sub-blocks of " << subBlockSize);
      const std::vector<uint8_t> stream = Packed(c, subBlockSize);
      const size_t total = c.pixels.size() + 9;
      const test::ReferenceDecode reference = test::DecodeByRule(stream, c.rootBits, total);
      std::vector<uint8_t> expected = c.pixels;
      expected.resize(total, 0);
      EXPECT_EQ(reference.pixels, expected);
      EXPECT_EQ(reference.status, c.status);
      ASSERT_EQ(reference.codes.size(), c.codesRead);
      for (size_t i = 0; i < c.codesRead; ++i) {
        ASSERT_EQ(reference.codes[i].width, c.widths[std::min(i, c.widths.size() - 1)]) << "code " << i;
      }
      for (int chunk : {1, 2, 3, 5, 64, 100000}) {
        for (bool mixed : {false, true}) {
          SCOPED_TRACE(testing::Message() << "chunk " << chunk << " mixed " << mixed);
          ExpectSameAsReference(DecodeSubBlocks(stream, c.rootBits, total, chunk, mixed), reference);
        }
      }
    }
  }
}

// Strings cut off by the end of a call, inside their first word, inside
// the words' overrun or further on: the rest comes first in the next calls,
// however short those are, and the string is the one the next entries grow
// from. A periodic picture makes strings that grow by one each, all
// different.
TEST(Decoder, StringCutOffByTheCallIsPendingForTheNextCalls) {
  for (int rootBits : {2, 8}) {  // the two forms of the loop
    std::vector<uint8_t> pixels(3000);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i % 5) % 4 * (rootBits - 1));
    std::vector<uint8_t> stream = test::SubBlocksOf(test::EncodeByRule(pixels, rootBits));
    stream.push_back(0);
    const test::ReferenceDecode reference = test::DecodeByRule(stream, rootBits, pixels.size() + 5);
    ASSERT_TRUE(std::equal(pixels.begin(), pixels.end(), reference.pixels.begin()));
    ASSERT_GT(pixels.size() / reference.codes.size(), 12u);  // long strings
    const int32_t total = static_cast<int32_t>(reference.pixels.size());
    for (int first = 1; first <= 120; ++first) {
      for (int then : {1, 2, 9, 30, 41, 64, 100}) {
        SCOPED_TRACE(testing::Message() << "root bits " << rootBits << ", first call " << first << ", then "
                                        << then);
        TestHost t(stream);
        t.CreateCodec(true);
        t.StartReader(rootBits);
        std::vector<uint8_t> out(static_cast<size_t>(total) + 8, 0xEE);
        for (int32_t done = 0, n = first; done < total; n = then) {
          n = std::min(n, total - done);
          DecoderReadPixels(t.codec(), out.data() + done, n);
          done += n;
          ASSERT_EQ(out[static_cast<size_t>(done)], 0xEE) << "past the call's end at " << done;
        }
        out.resize(static_cast<size_t>(total));
        ASSERT_TRUE(out == reference.pixels);
      }
    }
  }
}

TEST(Decoder, CodeSizeAboveElevenIsRefusedWithoutTouchingMemoryBeyondTheTable) {
  TestHost t(test::SubBlocksOf({{1, 13}, {2, 13}, {3, 13}}));
  LzwCodec* codec = t.CreateCodec(true);
  t.StartReader(12);
  uint8_t pixels[3] = {9, 9, 9};
  DecoderReadPixels(codec, pixels, 3);
  EXPECT_EQ(pixels[0] | pixels[1] | pixels[2], 0);
  EXPECT_EQ(DecoderStatus(codec), LZW_BAD_CODE);
  EXPECT_EQ(t.file.Position(), 0);
}

}  // namespace
}  // namespace zerov::lzwtest
