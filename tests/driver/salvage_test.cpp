// A salvaging read of a file the module's inventory refuses: the host hands
// back an info block from its own walk, and the read shows every row decoded
// before the damage, the backdrop elsewhere. Each damaged file is held
// against the read of the same file undamaged; without salvage each still
// fails at read-begin.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "gif_structure.h"
#include "host/results.h"
#include "support/corpus.h"
#include "support/gif_builder.h"

namespace zerov::test {
namespace {

using driver::ReadOutcome;

constexpr uint16_t kSide = 16;
constexpr uint8_t kBackground = 7;

// 256 pixels, all different, so that every LZW code gives one pixel and
// (from the clear code on) takes 9 bits while the table stays below 512.
ImageSpec Distinct(uint16_t top, bool interlaced, int seed) {
  ImageSpec image;
  image.top = top;
  image.width = kSide;
  image.height = kSide;
  image.interlaced = interlaced;
  image.minCodeSize = 8;
  for (int i = 0; i < kSide * kSide; ++i) image.pixels.push_back(static_cast<uint8_t>(i + seed));
  return image;
}

// Two images high, or (alone) as high as the first image, which then
// covers it exactly.
ScreenSpec Screen(bool alone = false) {
  ScreenSpec screen;
  screen.width = kSide;
  screen.height = alone ? kSide : 2 * kSide;
  screen.globalTable = GradientTable(256);
  screen.backgroundIndex = kBackground;
  return screen;
}

ReadOutcome Read(const std::vector<uint8_t>& bytes, bool salvage) {
  driver::Document doc(&ENTRYPOINT1);
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  driver::ReadOptions options;
  options.salvage = salvage;
  ReadOutcome outcome = driver::ReadGif(doc, *file, options);
  EXPECT_TRUE(doc.Held().empty());
  return outcome;
}

enum class Damage {
  kCutInData,       // the file ends inside the first image's first sub-block
  kCutBetween,      // it ends inside the second image's descriptor
  kNoTrailer,       // only the trailer is missing
  kUnknownByte,     // a byte that starts no block stands before the second image
  kRefusedImage,    // the second image has an LZW code size of 12
};

struct Case {
  const char* name;
  Damage damage;
  bool interlaced;
  size_t dataBytesKept;  // kCutInData: bytes of code data left
  bool alone = false;    // kCutInData: the first image alone covers the screen
};

// The damaged file, with the rows of each image it still holds (in the
// order the image stores them) and the image rows it declares.
struct Fixture {
  std::vector<uint8_t> bytes;
  int keptRows[2];
  int declaredRows;
};

Fixture Build(const Case& c) {
  const ImageSpec first = Distinct(0, c.interlaced, 0);
  const ImageSpec second = Distinct(kSide, false, 100);
  GifBuilder head;
  head.Header().Screen(Screen(c.alone)).Image(first);
  Fixture f{{}, {kSide, kSide}, 2 * kSide};
  switch (c.damage) {
    case Damage::kCutInData: {
      GifBuilder upToData;
      upToData.Header().Screen(Screen(c.alone)).ImageDescriptor(first).CodeSize(8);
      // Past the code size byte: the first sub-block's length, then data.
      f.bytes = head.bytes();
      f.bytes.resize(upToData.size() + 1 + c.dataBytesKept);
      // Whole 9-bit codes kept, less the clear code that leads.
      const int pixels = static_cast<int>(c.dataBytesKept * 8 / 9) - 1;
      f.keptRows[0] = pixels / kSide;
      f.keptRows[1] = 0;
      f.declaredRows = kSide;
      break;
    }
    case Damage::kCutBetween: {
      GifBuilder gif = head;
      gif.RawImageDescriptor(0, kSide, kSide, kSide, 0);
      f.bytes = gif.bytes();
      f.bytes.resize(f.bytes.size() - 3);
      f.keptRows[1] = 0;
      f.declaredRows = kSide;
      break;
    }
    case Damage::kNoTrailer:
      f.bytes = GifBuilder(head).Image(second).bytes();
      break;
    case Damage::kUnknownByte:
      f.bytes = GifBuilder(head).Byte(0x99).Image(second).Trailer().bytes();
      f.keptRows[1] = 0;
      f.declaredRows = kSide;
      break;
    case Damage::kRefusedImage: {
      ImageSpec refused = second;
      GifBuilder gif = head;
      gif.ImageDescriptor(refused).CodeSize(12).SubBlocks({{1, 2, 3}}).Trailer();
      f.bytes = gif.bytes();
      f.keptRows[1] = 0;
      break;
    }
  }
  return f;
}

// The canvas of the undamaged file, with the rows the damage took painted
// as the backdrop.
std::vector<uint8_t> Expected(const Case& c, const Fixture& f) {
  GifBuilder whole;
  whole.Header().Screen(Screen(c.alone)).Image(Distinct(0, c.interlaced, 0));
  if (!c.alone) whole.Image(Distinct(kSide, false, 100));
  whole.Trailer();
  const ReadOutcome intact = Read(whole.bytes(), false);
  EXPECT_EQ(intact.result, RESULT_OK);
  std::vector<uint8_t> pixels = intact.canvas.pixels;
  for (int image = 0; image < (c.alone ? 1 : 2); ++image) {
    const std::vector<int> order = InterlacedRowOrder(kSide);
    for (int stored = f.keptRows[image]; stored < kSide; ++stored) {
      const int row = image == 0 && c.interlaced ? order[static_cast<size_t>(stored)] : stored;
      const size_t start = static_cast<size_t>(image * kSide + row) * kSide;
      std::fill(pixels.begin() + start, pixels.begin() + start + kSide, kBackground);
    }
  }
  return pixels;
}

class SalvageTest : public testing::TestWithParam<Case> {};

TEST_P(SalvageTest, KeepsTheRowsBeforeTheDamageOverTheBackdrop) {
  const Case& c = GetParam();
  const Fixture f = Build(c);
  const ReadOutcome plain = Read(f.bytes, false);
  EXPECT_NE(plain.result, RESULT_OK);
  EXPECT_EQ(plain.failedSelector, SEL_READ_BEGIN);
  EXPECT_FALSE(plain.rebuiltInfo);

  const ReadOutcome salvaged = Read(f.bytes, true);
  ASSERT_EQ(salvaged.result, RESULT_OK) << salvaged.failedSelector;
  EXPECT_TRUE(salvaged.rebuiltInfo);
  ASSERT_EQ(salvaged.canvas.width, kSide);
  ASSERT_EQ(salvaged.canvas.height, c.alone ? kSide : 2 * kSide);
  EXPECT_EQ(salvaged.canvas.mode, MODE_INDEXED);
  EXPECT_EQ(salvaged.rowsRecovered, f.keptRows[0] + f.keptRows[1]);
  EXPECT_EQ(salvaged.rowsDeclared, f.declaredRows);
  const std::vector<uint8_t> expected = Expected(c, f);
  ASSERT_EQ(salvaged.canvas.pixels.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(salvaged.canvas.pixels[i], expected[i]) << "row " << i / kSide << " column " << i % kSide;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, SalvageTest,
    testing::Values(Case{"CutInsideData", Damage::kCutInData, false, 100},
                    Case{"CutInsideDataAtOnce", Damage::kCutInData, false, 2},
                    Case{"CutInsideInterlacedData", Damage::kCutInData, true, 150},
                    // The image's band is the backdrop's: the same rectangle.
                    Case{"CutInsideDataOfAnImageThatFillsTheScreen", Damage::kCutInData, false, 100, true},
                    Case{"CutBetweenImages", Damage::kCutBetween, false, 0},
                    Case{"NoTrailer", Damage::kNoTrailer, false, 0},
                    Case{"UnknownByteWhereABlockStarts", Damage::kUnknownByte, false, 0},
                    Case{"ImageTheSearchRefuses", Damage::kRefusedImage, false, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What cannot be salvaged fails as it did: nothing of the screen, or no
// image before the damage.
TEST(SalvageTest, WithoutAnImageOrAScreenTheReadStillFails) {
  struct Refusal {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  GifBuilder screen;
  screen.Header().Screen(Screen());
  std::vector<uint8_t> cutScreen = GifBuilder().Header().Screen(Screen()).bytes();
  cutScreen.resize(10);
  const std::vector<Refusal> refusals = {
      {"cut inside the screen", cutScreen},
      {"no image, then an unknown byte", GifBuilder(screen).Byte(0x99).Trailer().bytes()},
      {"no image and no trailer", screen.bytes()},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const ReadOutcome outcome = Read(r.bytes, true);
    EXPECT_NE(outcome.result, RESULT_OK);
    EXPECT_FALSE(outcome.rebuiltInfo);
  }
}

// The colour of each canvas pixel, whatever the canvas's mode: a canvas
// read as RGB and one read as indexed then compare as pictures.
std::vector<Rgb> Colours(const driver::Canvas& canvas) {
  std::vector<Rgb> colours;
  const bool rgb = canvas.mode == MODE_RGB;
  for (size_t i = 0; i < canvas.pixels.size(); i += rgb ? 3 : 1) {
    if (rgb) {
      colours.push_back({canvas.pixels[i], canvas.pixels[i + 1], canvas.pixels[i + 2]});
    } else {
      const uint8_t index = canvas.pixels[i];
      colours.push_back({canvas.palette[0][index], canvas.palette[1][index], canvas.palette[2][index]});
    }
  }
  return colours;
}

bool SameColours(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](const Rgb& x, const Rgb& y) {
           return x.r == y.r && x.g == y.g && x.b == y.b;
         });
}

// A 4 x 4 screen (background green) and one 2 x 2 image at 1,1, each of
// whose codes gives one pixel; optionally with a local table, which makes
// the canvas RGB. Cut at every byte, the file reads as: refused while the
// image's descriptor is incomplete (no image is declared), then the
// backdrop with the rows whose codes are whole over it, the same picture
// whether the cut falls before the code size byte, in the local table or in
// the data. An image whose right edge passes the host's limit shows the
// backdrop alone as well.
TEST(SalvageTest, AFirstImageThatCannotBeDeliveredLeavesTheBackdrop) {
  const ColorTable global = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  const Rgb background = global[2];
  // Clear, four pixels, end, at the widths a decoder reads them.
  const std::vector<Code> codes = {{4, 3}, {1, 3}, {3, 3}, {0, 3}, {2, 4}, {5, 4}};
  const std::vector<uint8_t> data = PackCodes(codes);
  struct Variant {
    const char* name;
    ColorTable localTable;
    uint16_t left;
    bool cut;  // every cut of the file; else the whole file alone
  };
  const std::vector<Variant> variants = {
      {"global table only", {}, 1, true},
      {"local table", {{9, 9, 9}, {200, 100, 0}, {0, 100, 200}, {50, 50, 50}}, 1, true},
      {"right edge past the host's limit", {}, 32767, false},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    ScreenSpec screen;
    screen.width = 4;
    screen.height = 4;
    screen.globalTable = global;
    screen.backgroundIndex = 2;
    ImageSpec image;
    image.left = v.left;
    image.top = 1;
    image.width = 2;
    image.height = 2;
    image.localTable = v.localTable;
    GifBuilder head;
    head.Header().Screen(screen).ImageDescriptor(image);
    const size_t descriptorEnds = head.size() - 3 * v.localTable.size();
    const size_t dataStarts = head.size() + 2;  // past the code size and the first length byte
    const std::vector<uint8_t> whole =
        GifBuilder(head).CodeSize(2).SubBlocks({data}).Trailer().bytes();
    // The picture of the whole file, and the backdrop alone.
    const ReadOutcome intact = Read(whole, false);
    const std::vector<Rgb> backdrop(16, background);
    ASSERT_EQ(intact.result == RESULT_OK, v.cut);
    const std::vector<Rgb> full = v.cut ? Colours(intact.canvas) : backdrop;

    std::vector<size_t> sizes = {whole.size()};
    if (v.cut) {
      sizes.clear();
      for (size_t size = 0; size < whole.size(); ++size) sizes.push_back(size);
    }
    for (const size_t size : sizes) {
      SCOPED_TRACE(size);
      const ReadOutcome salvaged = Read({whole.begin(), whole.begin() + size}, true);
      if (size < descriptorEnds) {
        EXPECT_NE(salvaged.result, RESULT_OK);
        EXPECT_FALSE(salvaged.rebuiltInfo);
        continue;
      }
      ASSERT_EQ(salvaged.result, RESULT_OK) << salvaged.failedSelector;
      EXPECT_TRUE(salvaged.rebuiltInfo);
      EXPECT_EQ(salvaged.rowsDeclared, 2);
      // Pixels of the codes whose bits all lie in the data bytes kept.
      const size_t kept = size > dataStarts ? size - dataStarts : 0;
      size_t bits = 0;
      int pixels = 0;
      for (const Code& code : codes) {
        bits += static_cast<size_t>(code.width);
        if (bits <= kept * 8 && code.value < 4) ++pixels;
      }
      const int rows = v.cut ? std::min(pixels, 4) / 2 : 0;
      EXPECT_EQ(salvaged.rowsRecovered, rows);
      std::vector<Rgb> expected = full;
      for (int row = rows; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) expected[(1 + row) * 4 + 1 + column] = background;
      }
      EXPECT_TRUE(SameColours(Colours(salvaged.canvas), expected));
    }
  }
}

// A damaged image after a whole one, both in one band each: the rows of the
// second image past its cut are not painted with what the module decodes
// beyond the data (index 0), and they are not counted as recovered.
TEST(SalvageTest, ACutImageAfterAWholeOneKeepsOnlyItsDecodedRows) {
  ScreenSpec screen;
  screen.width = 4;
  screen.height = 4;
  screen.globalTable = {{0, 0, 0}, {255, 255, 255}};
  screen.backgroundIndex = 1;
  ImageSpec upper;
  upper.width = 4;
  upper.height = 2;
  upper.pixels = {0, 1, 1, 0, 1, 0, 0, 1};
  ImageSpec lower = upper;
  lower.top = 2;
  // Clear, then one code per pixel ({0, 1, 0, 1}, {1, 0, 1, 0}), then end.
  const std::vector<Code> codes = {{4, 3}, {0, 3}, {1, 3}, {0, 3}, {1, 4}, {1, 4},
                                   {0, 4}, {1, 4}, {0, 4}, {5, 4}};
  const std::vector<uint8_t> data = PackCodes(codes);
  for (size_t keep : {size_t{2}, size_t{3}}) {  // 16 or 24 bits: 4 or 6 pixels
    SCOPED_TRACE(keep);
    GifBuilder gif;
    gif.Header("GIF87a").Screen(screen).Image(upper).ImageDescriptor(lower).CodeSize(2);
    gif.Byte(static_cast<uint8_t>(data.size())).Bytes({data.begin(), data.begin() + keep});
    const ReadOutcome salvaged = Read(gif.bytes(), true);
    ASSERT_EQ(salvaged.result, RESULT_OK) << salvaged.failedSelector;
    EXPECT_TRUE(salvaged.rebuiltInfo);
    EXPECT_EQ(salvaged.rowsRecovered, 3);
    EXPECT_EQ(salvaged.rowsDeclared, 4);
    EXPECT_EQ(salvaged.canvas.pixels,
              (std::vector<uint8_t>{0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1}));
  }
}

// The host's count of what an image's codes give, against cuts of a file
// whose codes each give one pixel.
TEST(SalvageTest, DecodablePixelsCountsWholeCodesOnly) {
  const ImageSpec image = Distinct(0, false, 0);
  const std::vector<uint8_t> whole =
      GifBuilder().Header().Screen(Screen()).Image(image).Trailer().bytes();
  const driver::GifStructure gif = driver::WalkGifBytes(whole.data(), whole.size());
  ASSERT_EQ(gif.images.size(), 1u);
  const size_t dataStart = static_cast<size_t>(gif.images[0].offset) + 10 + 1 + 1;
  EXPECT_EQ(driver::DecodablePixelsInBytes(whole.data(), whole.size(), gif.images, 1),
            std::vector<int64_t>{kSide * kSide});
  for (size_t kept : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{9}, size_t{200}}) {
    SCOPED_TRACE(kept);
    const int64_t expected = std::max<int64_t>(0, static_cast<int64_t>(kept * 8 / 9) - 1);
    EXPECT_EQ(driver::DecodablePixelsInBytes(whole.data(), dataStart + kept, gif.images, 1),
              std::vector<int64_t>{expected});
  }
  // A count that stops at a bad code leaves the next image's count whole.
  GifBuilder two;
  two.Header().Screen(Screen()).ImageDescriptor(image).CodeSize(8);
  two.SubBlocks(SplitSubBlocks(PackCodes({{256, 9}, {1, 9}, {2, 9}, {300, 9}, {3, 9}, {257, 9}})));
  two.Image(Distinct(kSide, false, 100)).Trailer();
  const driver::GifStructure both = driver::WalkGifBytes(two.bytes().data(), two.size());
  ASSERT_EQ(both.images.size(), 2u);
  EXPECT_EQ(driver::DecodablePixelsInBytes(two.bytes().data(), two.size(), both.images, 2),
            (std::vector<int64_t>{2, kSide * kSide}));
}

// Over the corpus, read in place: a file the module opens reads the same
// with salvage; one it refuses and salvage reads again ends well, within
// what the file declares; and every valid file without its trailer shows
// the very canvas of the whole file.
TEST(SalvageTest, OverTheCorpus) {
  const std::filesystem::path root = CorpusDir();
  const std::vector<std::string> files = CorpusFiles({"valid", "invalid"});
  if (files.empty()) GTEST_SKIP() << "no GIF corpus at " << root.string() << " (set ZEROV_CORPUS)";
  int rebuilt = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    std::ifstream in(root / name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ReadOutcome plain = Read(bytes, false);
    const ReadOutcome salvaged = Read(bytes, true);
    if (plain.result == RESULT_OK) {
      EXPECT_FALSE(salvaged.rebuiltInfo);
      EXPECT_TRUE(salvaged.canvas.pixels == plain.canvas.pixels);
    }
    if (salvaged.rebuiltInfo) {
      ++rebuilt;
      // Unless the host's limits stop it.
      if (!salvaged.tooLarge && !salvaged.overDelivered) {
        EXPECT_EQ(salvaged.result, RESULT_OK);
      }
      EXPECT_LE(salvaged.rowsRecovered, salvaged.rowsDeclared);
    }
    if (name.rfind("valid/", 0) != 0 || plain.result != RESULT_OK || bytes.back() != 0x3B) continue;
    bytes.pop_back();
    const ReadOutcome noTrailer = Read(bytes, true);
    ASSERT_EQ(noTrailer.result, RESULT_OK);
    EXPECT_TRUE(noTrailer.rebuiltInfo);
    EXPECT_EQ(noTrailer.rowsRecovered, noTrailer.rowsDeclared);
    EXPECT_EQ(noTrailer.canvas.mode, plain.canvas.mode);
    EXPECT_TRUE(noTrailer.canvas.pixels == plain.canvas.pixels);
  }
  RecordProperty("rebuilt", rebuilt);
  EXPECT_GT(rebuilt, 0);
}

}  // namespace
}  // namespace zerov::test
