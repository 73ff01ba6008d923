// The encoder's code stream: codes and widths for small inputs, the clear
// code when the table fills, and the bulk form against the pixel-at-a-time one.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "lzw_harness.h"

namespace zerov::lzwtest {
namespace {

// chunk 0: EncoderPutPixel per pixel; otherwise EncoderPutPixels in calls of
// `chunk` pixels, each followed by one EncoderPutPixel when `mixed`, with
// every handle moved between calls.
std::vector<CodeAtWidth> EncodeLogged(const std::vector<uint8_t>& pixels, int rootBits, int chunk,
                                      bool mixed = false) {
  TestHost t;
  t.CreateCodec(false);
  CodeLog log;
  EncoderStart(t.codec(), rootBits, &CodeLog::Write, log.handle());
  bool single = false;
  for (size_t i = 0; i < pixels.size(); single = mixed && !single) {
    if (chunk == 0 || single) {
      EncoderPutPixel(t.codec(), pixels[i++]);
    } else {
      const size_t n = std::min(pixels.size() - i, static_cast<size_t>(chunk));
      EncoderPutPixels(t.codec(), pixels.data() + i, static_cast<int32_t>(n));
      i += n;
      t.allocator.MoveAll();
    }
  }
  EXPECT_EQ(EncoderFinish(t.codec()), 0);
  return log.codes();
}

TEST(Encoder, SmallStreams) {
  struct Case {
    const char* name;
    int rootBits;
    std::vector<uint8_t> pixels;
    std::vector<CodeAtWidth> codes;
  };
  const Case cases[] = {
      // The placeholder entry 8 at the finish widens the end code.
      {"five pixels of 1", 2, {1, 1, 1, 1, 1}, {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 4}}},
      {"empty image, 2 bits", 2, {}, {{4, 3}, {5, 3}}},
      {"empty image, 8 bits", 8, {}, {{256, 9}, {257, 9}}},
      {"one pixel", 2, {3}, {{4, 3}, {3, 3}, {5, 3}}},
      {"2 x 2 zeros", 8, {0, 0, 0, 0}, {{256, 9}, {0, 9}, {258, 9}, {0, 9}, {257, 9}}},
      {"two colours alternating", 2, {0, 1, 0, 1, 0, 1, 0},
       {{4, 3}, {0, 3}, {1, 3}, {6, 3}, {8, 4}, {5, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int chunk : {0, 1, 2, 100}) {
      EXPECT_EQ(EncodeLogged(c.pixels, c.rootBits, chunk), c.codes) << "chunk " << chunk;
    }
  }
}

TEST(Encoder, ClearsWhenNextCodeReachesTheLastCode) {
  for (auto [rootBits, chunk] : {std::pair{2, 0}, {8, 0}, {2, 1000}, {8, 1000}}) {
    SCOPED_TRACE(testing::Message() << "rootBits " << rootBits << " chunk " << chunk);
    const int clear = 1 << rootBits;
    const auto codes = EncodeLogged(NoiseImage(300, 200, rootBits, 7), rootBits, chunk);
    // Every table holds clear + 2 .. 4092: as many data codes as entries
    // assigned, plus the one that met nextCode at 4093.
    const size_t perTable = static_cast<size_t>(4093 - (clear + 2) + 1);
    int clears = 0;
    size_t lastClear = 0;
    for (size_t i = 1; i < codes.size(); ++i) {
      if (codes[i].code != clear) continue;
      ++clears;
      EXPECT_EQ(i - lastClear - 1, perTable) << "clear #" << clears;
      EXPECT_EQ(codes[i].width, 12);
      EXPECT_EQ(codes[i - 1].width, 12);
      EXPECT_EQ(codes[i + 1].width, rootBits + 1);
      lastClear = i;
    }
    EXPECT_GE(clears, 2);
  }
}

TEST(Encoder, BulkFormEmitsTheSameCodes) {
  std::vector<uint8_t> pixels = RunsImage(200, 100, 3);
  const auto noise = NoiseImage(200, 100, 1, 4);
  pixels.insert(pixels.end(), noise.begin(), noise.end());
  const auto reference = EncodeLogged(pixels, 2, 0);
  for (int chunk : {1, 7, 200, 1 << 20}) EXPECT_EQ(EncodeLogged(pixels, 2, chunk), reference) << chunk;
  // Bulk calls mixed with single pixels, which share the table: each must
  // find the strings the other made, on strings that mostly end (noise) or
  // mostly go on (photo-like), and with the widest roots, whose table takes
  // only about 2000 strings, so that clears fall inside the calls.
  struct Mixed {
    const char* name;
    int rootBits;
    std::vector<uint8_t> pixels;
    int chunk;
  };
  const Mixed mixedCases[] = {
      {"1-bit noise", 2, NoiseImage(300, 100, 1, 5), 13},
      {"8-bit noise", 8, NoiseImage(300, 100, 8, 5), 13},
      {"3-bit photo-like", 3, PhotoLikeImage(300, 200, 3, 41), 5},
      {"8-bit photo-like", 8, PhotoLikeImage(300, 200, 8, 41), 64},
      {"8-bit photo-like, 11 root bits", 11, PhotoLikeImage(300, 200, 8, 41), 5},
  };
  for (const Mixed& c : mixedCases) {
    EXPECT_EQ(EncodeLogged(c.pixels, c.rootBits, c.chunk, true), EncodeLogged(c.pixels, c.rootBits, 0)) << c.name;
  }
}

// The same stream by the book, with a std::map for the dictionary: clear
// first, a clear once the next code would be 4093, the width one bit more
// when the code just assigned is a power of two, and the finish's
// placeholder entry before the end code.
std::vector<CodeAtWidth> ReferenceCodes(const std::vector<uint8_t>& pixels, int rootBits) {
  const int clear = 1 << rootBits;
  std::vector<CodeAtWidth> codes;
  std::map<std::pair<int, int>, int> dictionary;
  int next = clear + 2, width = rootBits + 1, current = -1;
  codes.push_back({clear, width});
  auto assign = [&](int prefix, int ch) {
    dictionary[{prefix, ch}] = next;
    if (next == (1 << width) && width < 12) ++width;
    ++next;
  };
  for (uint8_t p : pixels) {
    if (current < 0) {
      current = p;
      continue;
    }
    auto found = dictionary.find({current, p});
    if (found != dictionary.end()) {
      current = found->second;
      continue;
    }
    codes.push_back({current, width});
    if (next < 4093) {
      assign(current, p);
    } else {
      codes.push_back({clear, width});
      dictionary.clear();
      next = clear + 2;
      width = rootBits + 1;
    }
    current = p;
  }
  if (current >= 0) {
    codes.push_back({current, width});
    if (next == (1 << width) && width < 12) ++width;
  }
  codes.push_back({clear + 1, width});
  return codes;
}

TEST(Encoder, StreamsMatchAPlainDictionaryEncoder) {
  struct Case {
    const char* name;
    int rootBits;
    std::vector<uint8_t> pixels;
  };
  const Case cases[] = {
      {"8-bit noise", 8, NoiseImage(300, 200, 8, 21)},
      {"8-bit photo-like", 8, PhotoLikeImage(400, 300, 8, 22)},
      {"2-bit noise", 2, NoiseImage(300, 200, 2, 23)},
      {"1-bit photo-like", 2, PhotoLikeImage(500, 300, 1, 24)},
      {"2-colour long runs", 2, RunsImage(1000, 300, 25)},
      {"5-bit noise", 5, NoiseImage(200, 200, 5, 26)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reference = ReferenceCodes(c.pixels, c.rootBits);
    EXPECT_TRUE(EncodeLogged(c.pixels, c.rootBits, 0) == reference);
    EXPECT_TRUE(EncodeLogged(c.pixels, c.rootBits, 640) == reference);
  }
}

// Codes packed as GIF stores them: lowest bit first, in sub-blocks of 255
// bytes behind their length byte, the last one as long as the bits need.
std::vector<uint8_t> PackedSubBlocks(const std::vector<CodeAtWidth>& codes) {
  std::vector<uint8_t> data;
  uint32_t bits = 0;
  int held = 0;
  for (const CodeAtWidth& c : codes) {
    bits |= static_cast<uint32_t>(c.code) << held;
    for (held += c.width; held >= 8; held -= 8, bits >>= 8) data.push_back(static_cast<uint8_t>(bits));
  }
  if (held > 0) data.push_back(static_cast<uint8_t>(bits));
  std::vector<uint8_t> blocks;
  for (size_t at = 0; at < data.size(); at += 255) {
    const size_t n = std::min<size_t>(255, data.size() - at);
    blocks.push_back(static_cast<uint8_t>(n));
    blocks.insert(blocks.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                  data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return blocks;
}

// The bytes the own writer stores, pixel by pixel and in bulk calls of every
// size, against the dictionary encoder's codes packed independently: every
// root size, the table filling and clearing many times (noise), strings as
// long as the table allows (runs), and sub-blocks filling mid-code.
TEST(Encoder, OwnWriterBytesMatchThePackedDictionaryStream) {
  struct Case {
    const char* name;
    int bits;  // of the pixel values; the root size runs from there to 8
    std::vector<uint8_t> pixels;
  };
  const Case cases[] = {
      {"1-bit noise", 1, NoiseImage(400, 300, 1, 31)},
      {"1-bit runs", 1, RunsImage(500, 200, 32)},
      {"1-bit photo-like", 1, PhotoLikeImage(600, 400, 1, 37)},
      {"2-bit photo-like", 2, PhotoLikeImage(200, 150, 2, 33)},
      {"4-bit noise", 4, NoiseImage(150, 100, 4, 34)},
      {"8-bit photo-like", 8, PhotoLikeImage(200, 150, 8, 35)},
      {"8-bit noise", 8, NoiseImage(150, 100, 8, 36)},
      {"one colour", 1, std::vector<uint8_t>(50000, 1)},
  };
  for (const Case& c : cases) {
    for (int rootBits = std::max(1, c.bits); rootBits <= 8; ++rootBits) {
      SCOPED_TRACE(testing::Message() << c.name << ", root bits " << rootBits);
      const auto expected = PackedSubBlocks(ReferenceCodes(c.pixels, rootBits));
      for (int chunk : {0, 333, 1 << 20}) {
        EXPECT_TRUE(EncodeToSubBlocks(c.pixels, rootBits, chunk) == expected) << "chunk " << chunk;
      }
    }
  }
}

// Root bits 2 take the direct table; above that the hash probe runs, here
// with enough strings in the table that probes collide and walk on.
TEST(CodecLookup, ClaimsAnEmptySlotOnAMissAndFindsTheEntryAfterwards) {
  for (int rootBits : {2, 8, 11}) {
    SCOPED_TRACE(rootBits);
    TestHost t;
    LzwCodec* codec = t.CreateCodec(false);
    CodeLog log;
    EncoderStart(codec, rootBits, &CodeLog::Write, log.handle());
    const int roots = 1 << (rootBits < 8 ? rootBits : 8);
    const int first = codec->nextCode;
    // Strings (prefix, ch) on every root and on the entries made so far, as
    // many as the table takes before the encoder would clear it (up to 3000).
    const int count = std::min(3000, kLzwEncoderLastCode - first);
    std::vector<std::pair<int, int>> strings;
    for (int i = 0; static_cast<int>(strings.size()) < count; ++i) {
      const int made = codec->nextCode - first;
      codec->prevCode = static_cast<int16_t>(i < roots || made == 0 ? i % roots : first + (i * 7919) % made);
      const int ch = (i * 5 + i / 3) % roots;
      if (CodecLookup(codec, static_cast<uint8_t>(ch)) != -1) continue;  // made already
      strings.emplace_back(codec->prevCode, ch);
      CodecAddString(codec, ch);
    }
    if (rootBits > 2) {
      // Each miss claimed one slot.
      const uint32_t* slots = Deref<uint32_t>(codec->hashTable);
      int claimed = 0;
      for (int h = 0; h < kLzwHashSlots; ++h) claimed += slots[h] != 0 ? 1 : 0;
      EXPECT_EQ(claimed, static_cast<int>(strings.size()));
    }
    for (size_t k = 0; k < strings.size(); ++k) {
      codec->prevCode = static_cast<int16_t>(strings[k].first);
      ASSERT_EQ(CodecLookup(codec, static_cast<uint8_t>(strings[k].second)), first + static_cast<int>(k)) << k;
    }
    // A string not in the table is a miss.
    codec->prevCode = static_cast<int16_t>(codec->nextCode - 1);
    EXPECT_EQ(CodecLookup(codec, 0), -1);
  }
}

}  // namespace
}  // namespace zerov::lzwtest
