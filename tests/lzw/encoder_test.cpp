// The encoder's code stream: the codes and widths of small inputs, the
// clear code when the table fills, and every call pattern against the
// reference encoder's stream packed independently.
#include <algorithm>

#include <gtest/gtest.h>

#include "lzw_harness.h"

namespace zerov::lzwtest {
namespace {

using test::Code;

std::vector<CodeAtWidth> AsCodes(const std::vector<Code>& codes) {
  std::vector<CodeAtWidth> out;
  for (const Code& c : codes) out.push_back({c.value, c.width});
  return out;
}

// The codes of a stream of sub-blocks, as the reference decoder reads them.
std::vector<CodeAtWidth> CodesIn(const std::vector<uint8_t>& stream, int rootBits, size_t pixels) {
  const test::ReferenceDecode decoded = test::DecodeByRule(stream, rootBits, pixels + 1);
  EXPECT_EQ(decoded.status, test::kReferenceOk);
  return AsCodes(decoded.codes);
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
      // 49 bits: the end code's fifth bit starts a seventh byte.
      {"the placeholder widens the end code past a byte", 2, {0, 0, 1, 0, 2, 0, 3, 1, 1, 2, 1},
       {{4, 3}, {0, 3}, {0, 3}, {1, 3}, {0, 4}, {2, 4}, {0, 4}, {3, 4}, {1, 4}, {1, 4}, {2, 4}, {1, 4}, {5, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AsCodes(test::EncodeByRule(c.pixels, c.rootBits)), c.codes);
    std::vector<Code> codes;
    for (const CodeAtWidth& code : c.codes) codes.push_back({static_cast<uint16_t>(code.code), code.width});
    for (int chunk : {1, 2, 100}) {
      const std::vector<uint8_t> stream = EncodeToSubBlocks(c.pixels, c.rootBits, chunk);
      EXPECT_EQ(stream, test::SubBlocksOf(codes)) << "chunk " << chunk;
      EXPECT_EQ(CodesIn(stream, c.rootBits, c.pixels.size()), c.codes) << "chunk " << chunk;
    }
  }
}

TEST(Encoder, ClearsWhenNextCodeReachesTheLastCode) {
  for (auto [rootBits, chunk] : {std::pair{2, 1}, {8, 1}, {2, 1000}, {8, 1000}}) {
    SCOPED_TRACE(testing::Message() << "rootBits " << rootBits << " chunk " << chunk);
    const int clear = 1 << rootBits;
    const auto pixels = NoiseImage(300, 200, rootBits, 7);
    const auto codes = CodesIn(EncodeToSubBlocks(pixels, rootBits, chunk), rootBits, pixels.size());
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

// The module's bytes, in calls of every size and mixed with calls of one
// pixel (which share the table: each must find the strings the other made),
// against the reference encoder's codes packed independently: every root
// size, the table filling and clearing many times (noise), strings as long
// as the table allows (runs), strings that mostly end (noise) or mostly go
// on (photo-like), the widest roots, whose table takes only about 2000
// strings, so that clears fall inside the calls, and sub-blocks filling
// mid-code.
TEST(Encoder, BytesMatchThePackedReferenceStream) {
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
      {"3-bit photo-like", 3, PhotoLikeImage(300, 200, 3, 41)},
      {"4-bit noise", 4, NoiseImage(150, 100, 4, 34)},
      {"5-bit noise", 5, NoiseImage(200, 200, 5, 26)},
      {"8-bit photo-like", 8, PhotoLikeImage(200, 150, 8, 35)},
      {"8-bit noise", 8, NoiseImage(150, 100, 8, 36)},
      {"one colour", 1, std::vector<uint8_t>(50000, 1)},
  };
  for (const Case& c : cases) {
    for (int rootBits = std::max(1, c.bits); rootBits <= 8; ++rootBits) {
      SCOPED_TRACE(testing::Message() << c.name << ", root bits " << rootBits);
      const auto expected = test::SubBlocksOf(test::EncodeByRule(c.pixels, rootBits));
      for (int chunk : {1, 13, 333, 1 << 20}) {
        EXPECT_TRUE(EncodeToSubBlocks(c.pixels, rootBits, chunk) == expected) << "chunk " << chunk;
      }
      EXPECT_TRUE(EncodeToSubBlocks(c.pixels, rootBits, 64, true) == expected) << "mixed";
    }
  }
  const auto photo = PhotoLikeImage(300, 200, 8, 41);
  for (bool mixed : {false, true}) {
    EXPECT_TRUE(EncodeToSubBlocks(photo, 11, 5, mixed) == test::SubBlocksOf(test::EncodeByRule(photo, 11)))
        << "11 root bits, mixed " << mixed;
  }
}

}  // namespace
}  // namespace zerov::lzwtest
