// The decoder over scripted code lists: pixels, the widths it asks for, when
// it stops, and what its string table holds, in the pixel-at-a-time form and
// in the bulk form cut into calls of several sizes.
#include <gtest/gtest.h>

#include "lzw_harness.h"

namespace zerov::lzwtest {
namespace {

struct EntryAt {
  int index, prefix, suffix;
};

struct DecoderCase {
  const char* name;
  int rootBits;
  std::vector<int> codes;
  std::vector<uint8_t> pixels;   // before decoding stops; every later pixel is 0
  std::vector<int> widths;       // of every code read
  int16_t status;
  std::vector<EntryAt> entries;  // expected string-table entries afterwards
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
      {"clear 1 6 6 end", 2, {4, 1, 6, 6, 5}, {1, 1, 1, 1, 1}, {3, 3, 3, 3, 4}, 0,
       {{6, 1, 1}, {7, 6, 1}}},
      {"two clears in a row", 2, {4, 4, 1, 6, 5}, {1, 1, 1}, {3, 3, 3, 3, 3}, 0, {{6, 1, 1}}},
      {"clear in mid-stream restarts the table", 2, {4, 2, 3, 4, 3, 2, 6, 5},
       {2, 3, 3, 2, 3, 2}, {3, 3, 3, 3, 3, 3, 3, 4}, 0, {{6, 3, 2}, {7, 2, 3}}},
      {"code beyond the table", 2, {4, 1, 7, 1}, {1}, {3, 3, 3}, LZW_BAD_CODE, {}},
      {"first code equal to nextCode after the start", 2, {6, 1}, {}, {3}, LZW_BAD_CODE, {}},
      // After the clear, entry 6 still holds 1+1 from the old table: it must
      // not be emitted.
      {"first code equal to nextCode after a clear", 2, {4, 1, 6, 6, 4, 6, 1}, {1, 1, 1, 1, 1},
       {3, 3, 3, 3, 4, 3}, LZW_BAD_CODE, {}},
      {"nothing is read after the end code", 2, {4, 3, 5, 1, 1}, {3}, {3, 3, 3}, 0, {}},
      {"data running out acts as an end code", 2, {4, 2, 2}, {2, 2}, {3, 3, 3, 3}, 0, {{6, 2, 2}}},
      {"roots of 1-bit-wide images", 2, {4, 0, 1, 6, 8, 5}, {0, 1, 0, 1, 0, 1, 0},
       {3, 3, 3, 3, 4, 4}, 0, {{6, 0, 1}, {7, 1, 0}, {8, 6, 0}}},
      // Root bits 1: nextCode 4 is already 2^2 after the clear, so the width
      // grows right after the first code, as the encoder's does when it
      // assigns code 4.
      {"root bits 1 widen after the first code", 1, {2, 1, 0, 4, 3}, {1, 0, 1, 0}, {2, 2, 3, 3, 3},
       0, {{4, 1, 0}, {5, 0, 1}}},
      {"root bits 1 narrow again at a clear", 1, {2, 1, 2, 0, 3}, {1, 0}, {2, 2, 3, 2, 3}, 0, {}},
      // Root bits 0: the one root 0, clear 1, end 2; 1 bit, then 2, then 3.
      {"root bits 0", 0, {1, 0, 3, 2}, {0, 0, 0}, {1, 1, 2, 3}, 0, {{3, 0, 0}}},
  };
  // A table filled to 4096 without a clear takes no more entries and keeps
  // 12 bits: codes 2..4091 of 1 make entries 6..4095 (each 1 1); the rest
  // add nothing, and 4095 is still valid.
  DecoderCase full{"full table takes no more entries", 2, Repeat({4}, 1, 4100, {4095, 5}), {}, {}, 0,
                   {{4095, 1, 1}}};
  full.pixels.assign(4100 + 2, 1);
  full.widths = {3};
  for (int next = 6, width = 3, i = 0; i < 4102; ++i) {
    full.widths.push_back(width);  // the width code i is read at
    if (i > 0 && next < 4096 && ++next == (1 << width) && width < 12) ++width;
  }
  cases.push_back(full);
  return cases;
}

struct DecodeRun {
  std::vector<uint8_t> pixels;
  std::vector<CodeAtWidth> requests;
  int16_t status;
  std::vector<LzwEntry> table;
};

// chunk 0: DecoderNextPixel per pixel; otherwise DecoderReadPixels in calls
// of `chunk` pixels, alternating with single pixels when `mixed`.
DecodeRun DecodeScripted(const DecoderCase& c, int chunk, bool mixed) {
  TestHost t;
  LzwCodec* codec = t.CreateCodec(true);
  ScriptedCodes script(c.codes, (1 << c.rootBits) + 1);
  DecoderStart(codec, c.rootBits, ScriptedCodes::Read, script.handle());
  DecodeRun run;
  const size_t total = c.pixels.size() + 9;
  run.pixels.resize(total, 0xEE);
  size_t done = 0;
  while (done < total) {
    if (chunk == 0 || (mixed && (done & 1))) {
      run.pixels[done++] = DecoderNextPixel(t.codec());
    } else {
      const size_t n = std::min(total - done, static_cast<size_t>(chunk));
      DecoderReadPixels(t.codec(), run.pixels.data() + done, static_cast<int32_t>(n));
      done += n;
    }
    t.allocator.MoveAll();
  }
  run.requests = script.requests();
  run.status = DecoderStatus(t.codec());
  const LzwEntry* table = Deref<LzwEntry>(t.codec()->stringTable);
  run.table.assign(table, table + kLzwTableSize);
  return run;
}

TEST(Decoder, ScriptedStreamsInEveryCallPattern) {
  for (const DecoderCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const DecodeRun reference = DecodeScripted(c, 0, false);
    std::vector<uint8_t> expected = c.pixels;
    expected.resize(c.pixels.size() + 9, 0);
    EXPECT_EQ(reference.pixels, expected);
    EXPECT_EQ(reference.status, c.status);
    std::vector<int> widths;
    for (auto& r : reference.requests) widths.push_back(r.width);
    EXPECT_EQ(widths, c.widths);
    for (const EntryAt& e : c.entries) {
      EXPECT_EQ(reference.table[e.index].prefix, e.prefix) << "entry " << e.index;
      EXPECT_EQ(reference.table[e.index].suffix, e.suffix) << "entry " << e.index;
    }
    for (int chunk : {1, 2, 3, 5, 64, 100000}) {
      for (bool mixed : {false, true}) {
        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " mixed " << mixed);
        const DecodeRun run = DecodeScripted(c, chunk, mixed);
        EXPECT_EQ(run.pixels, reference.pixels);
        EXPECT_EQ(run.status, reference.status);
        EXPECT_EQ(run.requests, reference.requests);
        ASSERT_EQ(run.table.size(), reference.table.size());
        for (size_t k = 0; k < run.table.size(); ++k) {
          ASSERT_EQ(run.table[k].prefix, reference.table[k].prefix) << "entry " << k;
          ASSERT_EQ(run.table[k].suffix, reference.table[k].suffix) << "entry " << k;
        }
      }
    }
  }
}

TEST(Decoder, StringCutOffByTheCallIsPendingWithItsLinksReversed) {
  // Code 7 = 1 1 1; stop after its first character and look at the table.
  DecoderCase c{"", 2, {4, 1, 6, 7, 5}, {}, {}, 0, {}};
  TestHost t;
  LzwCodec* codec = t.CreateCodec(true);
  ScriptedCodes script(c.codes, 5);
  DecoderStart(codec, 2, ScriptedCodes::Read, script.handle());
  uint8_t pixels[4];
  DecoderReadPixels(codec, pixels, 4);  // 1, 1 1, and the first of 1 1 1
  const LzwEntry* table = Deref<LzwEntry>(codec->stringTable);
  EXPECT_EQ(codec->chainHead, 6);  // the next entry to output, towards 7
  EXPECT_EQ(table[6].prefix, 7);   // reversed
  EXPECT_EQ(table[1].prefix, -1);  // restored after output
  EXPECT_EQ(DecoderNextPixel(codec), 1);
  EXPECT_EQ(DecoderNextPixel(codec), 1);
  EXPECT_EQ(codec->chainHead, -1);
  EXPECT_EQ(table[6].prefix, 1);
  EXPECT_EQ(table[7].prefix, 6);
}

TEST(Decoder, CodeSizeAboveElevenIsRefusedWithoutTouchingMemoryBeyondTheTable) {
  TestHost t;
  LzwCodec* codec = t.CreateCodec(true);
  ScriptedCodes script({1, 2, 3}, 0);
  DecoderStart(codec, 12, ScriptedCodes::Read, script.handle());
  uint8_t pixels[3] = {9, 9, 9};
  DecoderReadPixels(codec, pixels, 3);
  EXPECT_EQ(pixels[0] | pixels[1] | pixels[2], 0);
  EXPECT_EQ(DecoderStatus(codec), LZW_BAD_CODE);
  EXPECT_TRUE(script.requests().empty());
}

}  // namespace
}  // namespace zerov::lzwtest
