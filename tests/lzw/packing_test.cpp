// The code writer and reader over data sub-blocks in a real file.
#include <random>

#include <gtest/gtest.h>

#include "io/byte_io.h"
#include "lzw_harness.h"

namespace zerov::lzwtest {
namespace {

// Writes codes with WritePackedCode, flushes, adds the terminator; returns the file.
std::vector<uint8_t> WriteCodes(const std::vector<CodeAtWidth>& codes) {
  TestHost t;
  t.CreateCodec(false);
  t.StartCodeWriter();
  for (const auto& c : codes) WritePackedCode(t.codec(), c.code, c.width);
  FlushPackedCodes(t.codec());
  WriteByte(t.state(), 0);
  EXPECT_EQ(t.state()->result, 0);
  return t.file.Contents();
}

// An independent packer: bits lowest first, cut into sub-blocks whose sizes
// follow `sizes` round and round (255-byte sub-blocks by default).
std::vector<uint8_t> ReferenceSubBlocks(const std::vector<CodeAtWidth>& codes,
                                        const std::vector<size_t>& sizes = {255}) {
  std::vector<uint8_t> bytes;
  size_t bit = 0;
  for (const auto& c : codes) {
    for (int b = 0; b < c.width; ++b, ++bit) {
      if (bit % 8 == 0) bytes.push_back(0);
      if ((c.code >> b) & 1) bytes.back() |= static_cast<uint8_t>(1u << (bit % 8));
    }
  }
  std::vector<uint8_t> blocks;
  for (size_t i = 0, k = 0; i < bytes.size(); ++k) {
    const size_t n = std::min<size_t>(sizes[k % sizes.size()], bytes.size() - i);
    blocks.push_back(static_cast<uint8_t>(n));
    blocks.insert(blocks.end(), bytes.begin() + static_cast<long>(i), bytes.begin() + static_cast<long>(i + n));
    i += n;
  }
  blocks.push_back(0);
  return blocks;
}

std::vector<CodeAtWidth> RandomCodes(size_t count, int minWidth, int maxWidth, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<CodeAtWidth> codes(count);
  for (auto& c : codes) {
    c.width = minWidth + static_cast<int>(rng() % static_cast<uint32_t>(maxWidth - minWidth + 1));
    c.code = static_cast<int>(rng() & ((1u << c.width) - 1));
  }
  return codes;
}

TEST(WritePackedCode, PacksIntoFullSubBlocksAndAFinalPartialOne) {
  struct Case {
    const char* name;
    std::vector<CodeAtWidth> codes;
  };
  const Case cases[] = {
      {"clear 1 6 6 end", {{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 4}}},
      {"exactly 2040 bits: one full block, nothing at the flush",
       std::vector<CodeAtWidth>(170, CodeAtWidth{0xABC, 12})},
      {"2041 bits", [] {
         auto c = std::vector<CodeAtWidth>(170, CodeAtWidth{0xFFF, 12});
         c.push_back({1, 1});
         return c;
       }()},
      {"codes straddling many block boundaries", RandomCodes(5000, 3, 12, 1)},
      {"all ones at 12 bits", std::vector<CodeAtWidth>(1000, CodeAtWidth{0xFFF, 12})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WriteCodes(c.codes), ReferenceSubBlocks(c.codes));
  }
  EXPECT_EQ(WriteCodes(cases[0].codes), (std::vector<uint8_t>{0x02, 0x8C, 0x5D, 0x00}));
  EXPECT_EQ(WriteCodes(cases[1].codes).size(), 1u + 255u + 1u);
}

TEST(ReadPackedCode, ReadsBackEveryCodeAcrossBlockBoundaries) {
  // Sub-blocks may hold 1 to 255 bytes, and a code may cross several of them.
  const std::vector<size_t> layouts[] = {{255}, {1}, {2}, {1, 1, 3, 255, 2, 1, 4}, {4, 255, 1}};
  for (uint32_t seed : {2u, 3u}) {
    for (const auto& sizes : layouts) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", first size " << sizes[0]);
      const auto codes = RandomCodes(4000, 2, 12, seed);
      const std::vector<uint8_t> file = ReferenceSubBlocks(codes, sizes);
      TestHost t(file);
      t.CreateCodec(true);
      t.StartReader(8);
      for (size_t i = 0; i < codes.size(); ++i) {
        ASSERT_EQ(ReadPackedCode(t.codec(), codes[i].width), codes[i].code) << i;
      }
      EXPECT_EQ(t.state()->result, 0);
      EXPECT_EQ(DecoderStatus(t.codec()), LZW_OK);
      EXPECT_LE(t.file.Position(), static_cast<int32_t>(file.size()) - 1);  // the terminator unread
    }
  }
}

// Data that ends inside a code is the codec's LZW_DATA_ENDED, with the end
// code handed back; the result of the reads stays in the state block for the
// read, which reports -30501 in its place.
TEST(ReadPackedCode, DataEndingInsideACode) {
  constexpr int kEnd = 257;  // end code for 8-bit roots
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<int> widths;
    std::vector<int> codes;
    int16_t readResult;  // left by the file reads
    int32_t position;    // file position afterwards
    bool dataEnded;      // LZW_DATA_ENDED: the zero length that ended the data is consumed
  };
  const Case cases[] = {
      {"a 12-bit code across a one-byte block", {0x01, 0xAB, 0x02, 0x12, 0x34}, {12}, {0x2AB}, 0, 5,
       false},
      {"a 12-bit code across three one-byte blocks", {0x01, 0xAB, 0x01, 0xCD, 0x01, 0xEF, 0x00},
       {12, 12}, {0xDAB, 0xEFC}, 0, 6, false},
      {"fewer than 4 bits left before a one-byte block", {0x02, 0xFF, 0xFF, 0x01, 0x00, 0x02, 0, 0},
       {3, 12, 12}, {7, 0xFFF, 0x001}, 0, 8, false},
      {"fewer than 4 bits left before a one-byte block and the terminator",
       {0x02, 0xFF, 0xFF, 0x01, 0x00, 0x00}, {3, 12, 12}, {7, 0xFFF, kEnd}, 0, 6, true},
      {"4 bits left before a one-byte block", {0x02, 0xFF, 0xFF, 0x01, 0x00, 0x00}, {12, 12},
       {0xFFF, 0x00F}, 0, 5, false},
      {"codes straddling one-byte blocks", {0x01, 0xFF, 0x01, 0x00}, {5, 5, 5, 5}, {31, 7, 0, kEnd}, ERR_READ,
       4, true},
      {"terminator while a code is needed", {0x01, 0xFF, 0x00, 0x01, 0xFF}, {8, 3}, {0xFF, kEnd}, 0, 3,
       true},
      {"file ends: the data ends, the read failure stays for the read to replace", {0x01, 0xFF}, {8, 3},
       {0xFF, kEnd}, ERR_READ, 2, true},
      {"short block read keeps -19 while codes come out", {0x05, 0x01, 0x02}, {8, 8}, {1, 2}, ERR_READ, 3,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost t(c.file);
    t.CreateCodec(true);
    t.StartReader(8);
    std::vector<int> got;
    for (int w : c.widths) got.push_back(ReadPackedCode(t.codec(), w));
    EXPECT_EQ(got, c.codes);
    EXPECT_EQ(t.state()->result, c.readResult);
    EXPECT_EQ(t.file.Position(), c.position);
    EXPECT_EQ(DecoderStatus(t.codec()), c.dataEnded ? LZW_DATA_ENDED : LZW_OK);
    EXPECT_EQ(DecoderMetTerminator(t.codec()), c.dataEnded);
  }
}

}  // namespace
}  // namespace zerov::lzwtest
