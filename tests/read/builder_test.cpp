// The fixture builder itself, checked against giflib: if its encoder were
// wrong, every fixture-based test above would test the wrong thing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "read_harness.h"
#include "support/reference.h"

namespace zerov::test {
namespace {

TEST(BuilderTest, PacksTheDocumentedCodeSequence) {
  // clear, 1, 6, 6, end at widths 3, 3, 3, 3, 4.
  EXPECT_EQ(PackCodes({{4, 3}, {1, 3}, {6, 3}, {6, 3}, {5, 4}}), (std::vector<uint8_t>{0x8C, 0x5D}));
}

TEST(BuilderTest, EncoderMatchesThatSequenceForFiveOnes) {
  const std::vector<Code> codes = LzwCodes({1, 1, 1, 1, 1}, 2);
  ASSERT_EQ(codes.size(), 5u);
  const int values[] = {4, 1, 6, 6, 5};
  const int widths[] = {3, 3, 3, 3, 4};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(codes[i].value, values[i]) << i;
    EXPECT_EQ(codes[i].width, widths[i]) << i;
  }
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const char* name) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Fixtures across code sizes, interlace, table clears and sub-block sizes
// decode in giflib to exactly the pixels they were built from.
TEST(BuilderTest, GiflibDecodesWhatTheBuilderEncodes) {
  if (!HaveReferenceDecoder()) GTEST_SKIP() << "built without giflib";
  struct Case {
    int width, height, colors;
    bool interlaced;
    size_t subBlock;
  };
  for (const Case& c : {Case{1, 1, 2, false, 255}, Case{7, 9, 3, true, 255}, Case{300, 200, 256, false, 255},
                        Case{64, 64, 16, true, 7}, Case{1000, 20, 200, false, 1}}) {
    ScreenSpec screen;
    screen.width = static_cast<uint16_t>(c.width);
    screen.height = static_cast<uint16_t>(c.height);
    screen.globalTable = GradientTable(static_cast<size_t>(c.colors));
    ImageSpec image;
    image.width = screen.width;
    image.height = screen.height;
    image.interlaced = c.interlaced;
    image.subBlockSize = c.subBlock;
    image.pixels.resize(static_cast<size_t>(c.width) * c.height);
    uint32_t noise = 12345;
    for (auto& p : image.pixels) {
      noise = noise * 1103515245u + 12345u;
      p = static_cast<uint8_t>((noise >> 16) % static_cast<uint32_t>(c.colors));
    }
    const std::string path = WriteTemp(BuildGif(screen, {image}), "zerov_builder.gif");
    const ReferenceCanvas ref = BuildReference(path);
    std::remove(path.c_str());
    ASSERT_TRUE(ref.decoded) << ref.error;
    EXPECT_EQ(ref.pixels, image.pixels) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace zerov::test
