// Malformed files read through the whole host sequence (every block moved
// between calls): each ends with its result, holds nothing afterwards, and
// where the read succeeds the canvas is exactly what the file's images give.
//
// Classes tested elsewhere: bad or short signature, missing trailer, an
// unknown byte before any image, code size 12, image edges past 32767, a
// zero-size screen and a canvas past the host's limits
// (tests/read/scan_test.cpp); codes above the
// next free code, data running out, unread sub-blocks after the end code,
// interlaced images of 1 to 9 rows (tests/read/continue_test.cpp); a canvas
// above the host's pixel limit (tests/cli/cli_test.cpp, MaxPixels).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "support/gif_builder.h"
#include "test_host.h"

namespace zerov::test {
namespace {

ScreenSpec Screen(uint16_t width, uint16_t height, size_t entries = 4, uint8_t background = 0) {
  ScreenSpec screen;
  screen.width = width;
  screen.height = height;
  if (entries > 0) screen.globalTable = GradientTable(entries, 2);
  screen.backgroundIndex = background;
  return screen;
}

ImageSpec Image(uint16_t left, uint16_t top, uint16_t width, uint16_t height, int colors = 4, int seed = 0) {
  ImageSpec image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  for (int i = 0; i < width * height; ++i) image.pixels.push_back(static_cast<uint8_t>((i * 3 + i / 5 + seed) % colors));
  return image;
}

// Indexed canvas: background index everywhere, then each image at its
// position, clipped to the canvas.
std::vector<uint8_t> Compose(int width, int height, uint8_t background, const std::vector<ImageSpec>& images) {
  std::vector<uint8_t> canvas(static_cast<size_t>(width) * height, background);
  for (const ImageSpec& image : images) {
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const int cx = image.left + x, cy = image.top + y;
        if (cx < width && cy < height) canvas[cy * width + cx] = image.pixels[y * image.width + x];
      }
    }
  }
  return canvas;
}

struct Read {
  driver::ReadOutcome outcome;
  bool nothingHeld = false;
};

Read ReadBytes(const std::vector<uint8_t>& bytes, bool salvage = false) {
  testhost::DocumentOptions options;
  options.memory.relocate = true;
  testhost::Document doc(&ENTRYPOINT1, options);
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  driver::ReadOptions readOptions;
  readOptions.salvage = salvage;
  Read read;
  read.outcome = driver::ReadGif(doc, *file, readOptions);
  read.nothingHeld = doc.Held().empty();
  return read;
}

// The codes for `pixels` at `root` bits, packed and cut into sub-blocks.
std::vector<std::vector<uint8_t>> Data(const std::vector<uint8_t>& pixels, int root, size_t blockSize = 255) {
  return SplitSubBlocks(PackCodes(LzwCodes(pixels, root)), blockSize);
}

// The LZW widths a decoder reads `codes` at (after a leading clear), for
// streams without further clears: one bit more once the next free code has
// reached 2^width, tested after every code (with root bits 0 and 1 it has
// already after the first).
std::vector<Code> AtDecoderWidths(const std::vector<int>& codes, int root) {
  std::vector<Code> out;
  int width = root + 1, next = (1 << root) + 2;
  bool first = true;
  for (int code : codes) {
    out.push_back({static_cast<uint16_t>(code), width});
    if (code == (1 << root)) continue;
    if (!first && next < 4096) ++next;
    if (next >= (1 << width) && width < 12) ++width;
    first = false;
  }
  return out;
}

struct HostileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> bytes;
  int16_t result;         // of the read
  int width, height;      // of the canvas, when the read succeeds
  std::vector<uint8_t> pixels;  // the canvas; empty: not checked
};

std::vector<HostileCase> Cases() {
  std::vector<HostileCase> cases;
  const ImageSpec tail = Image(0, 0, 3, 2, 4, 7);  // a later, intact image

  // Garbage after an image: the inventory refuses the byte at a block start.
  cases.push_back({"UnknownByteAfterImage", [=] {
                     GifBuilder gif;
                     return gif.Header().Screen(Screen(3, 2)).Image(tail).Byte(0x99).Trailer().bytes();
                   }, ERR_BAD_GIF, 0, 0, {}});
  // Bytes after the trailer are not part of the file.
  cases.push_back({"GarbageAfterTrailer", [=] {
                     GifBuilder gif;
                     return gif.Header().Screen(Screen(3, 2)).Image(tail).Trailer().Bytes({0x2C, 0x99, 0, 0}).bytes();
                   }, 0, 3, 2, Compose(3, 2, 0, {tail})});
  // Images of width 0 and height 0: nothing to paint, the backdrop shows,
  // and the search goes on to the next image.
  cases.push_back({"ZeroSizeImages", [=] {
                     GifBuilder gif;
                     gif.Header().Screen(Screen(5, 4, 4, 2));
                     gif.Image(Image(1, 1, 0, 3)).Image(Image(0, 2, 4, 0)).Image(tail);
                     return gif.Trailer().bytes();
                   }, 0, 5, 4, Compose(5, 4, 2, {tail})});
  // Partly outside the screen: the screen keeps its size, the image is clipped.
  cases.push_back({"ImagePartlyOutside", [] {
                     GifBuilder gif;
                     return gif.Header().Screen(Screen(10, 6)).Image(Image(6, 3, 8, 5, 4, 1)).Trailer().bytes();
                   }, 0, 10, 6, Compose(10, 6, 0, {Image(6, 3, 8, 5, 4, 1)})});
  // Wholly outside: only the backdrop.
  cases.push_back({"ImageWhollyOutside", [] {
                     GifBuilder gif;
                     return gif.Header().Screen(Screen(10, 6, 4, 3)).Image(Image(20, 9, 4, 4, 4, 1)).Trailer().bytes();
                   }, 0, 10, 6, Compose(10, 6, 3, {})});
  // Offsets at the 16-bit limit would wrap the band edges.
  cases.push_back({"LeftAt65535", [] {
                     GifBuilder gif;
                     return gif.Header().Screen(Screen(4, 4)).Image(Image(65535, 0, 1, 1)).Trailer().bytes();
                   }, ERR_BAD_GIF, 0, 0, {}});
  cases.push_back({"TopAt65534", [] {
                     GifBuilder gif;
                     return gif.Header().Screen(Screen(4, 4)).Image(Image(0, 65534, 2, 2)).Trailer().bytes();
                   }, ERR_BAD_GIF, 0, 0, {}});
  // Code size 255 asks for a string table far past 4096 entries.
  cases.push_back({"CodeSize255", [] {
                     GifBuilder gif;
                     gif.Header().Screen(Screen(2, 2)).RawImageDescriptor(0, 0, 2, 2, 0).CodeSize(255);
                     return gif.SubBlocks({{0, 0}}).Trailer().bytes();
                   }, ERR_BAD_GIF, 0, 0, {}});
  // Code size 0: one root (0), clear 1, end 2; the codes are 1 bit wide,
  // then 2 after the first code, then 3 (entry 3 is 0 0).
  cases.push_back({"CodeSize0", [] {
                     GifBuilder gif;
                     gif.Header().Screen(Screen(3, 1)).RawImageDescriptor(0, 0, 3, 1, 0).CodeSize(0);
                     return gif.SubBlocks({PackCodes(AtDecoderWidths({1, 0, 3, 2}, 0))}).Trailer().bytes();
                   }, 0, 3, 1, {0, 0, 0}});
  // Code size 1: roots 0 and 1, clear 2, end 3; 2-bit codes widen to 3 bits
  // after the first one, where the first free code 4 is already 2^2.
  cases.push_back({"CodeSize1", [] {
                     GifBuilder gif;
                     gif.Header().Screen(Screen(3, 1)).RawImageDescriptor(0, 0, 3, 1, 0).CodeSize(1);
                     return gif.SubBlocks({PackCodes(AtDecoderWidths({2, 1, 0, 4, 3}, 1))}).Trailer().bytes();
                   }, 0, 3, 1, {1, 0, 1}});
  // A two-colour image written by an encoder at code size 1, in short sub-blocks.
  {
    ImageSpec binary = Image(0, 0, 40, 30, 2, 3);
    binary.minCodeSize = 1;
    binary.subBlockSize = 7;
    cases.push_back({"CodeSize1FromAnEncoder", [=] {
                       GifBuilder gif;
                       return gif.Header().Screen(Screen(40, 30, 2)).Image(binary).Trailer().bytes();
                     }, 0, 40, 30, binary.pixels});
  }
  // Code sizes 9 and 11: more roots than pixel values, codes of 10 to 12 bits.
  for (int root : {9, 11}) {
    const ImageSpec big = Image(0, 0, 40, 30, 256, root);
    cases.push_back({root == 9 ? "CodeSize9" : "CodeSize11", [=] {
                       GifBuilder gif;
                       gif.Header().Screen(Screen(40, 30, 256)).ImageDescriptor(big).CodeSize(static_cast<uint8_t>(root));
                       return gif.SubBlocks(Data(big.pixels, root)).Trailer().bytes();
                     }, 0, 40, 30, big.pixels});
  }
  // The first code equal to the next free code has no string to copy.
  cases.push_back({"FirstCodeIsNextFree", [=] {
                     GifBuilder gif;
                     gif.Header().Screen(Screen(3, 2)).RawImageDescriptor(0, 0, 3, 2, 0).CodeSize(2);
                     gif.SubBlocks({PackCodes({{4, 3}, {6, 3}, {5, 3}})});
                     return gif.Trailer().bytes();
                   }, ERR_BAD_CODE, 0, 0, {}});
  // An end code after 5 of 12 pixels: the rest of the image is index 0.
  {
    const ImageSpec early = Image(0, 0, 4, 3, 4, 1);
    std::vector<uint8_t> want(early.pixels.begin(), early.pixels.begin() + 5);
    want.resize(12, 0);
    cases.push_back({"EarlyEndCode", [=] {
                       std::vector<uint8_t> first(early.pixels.begin(), early.pixels.begin() + 5);
                       GifBuilder gif;
                       gif.Header().Screen(Screen(4, 3)).ImageDescriptor(early).CodeSize(2);
                       return gif.SubBlocks(Data(first, 2)).Trailer().bytes();
                     }, 0, 4, 3, want});
  }
  // No end code, but exactly the image's pixels: the image is whole.
  {
    const ImageSpec exact = Image(0, 0, 4, 3, 4, 2);
    cases.push_back({"NoEndCodeExactPixels", [=] {
                       std::vector<Code> codes = LzwCodes(exact.pixels, 2);
                       codes.pop_back();
                       GifBuilder gif;
                       gif.Header().Screen(Screen(4, 3)).ImageDescriptor(exact).CodeSize(2);
                       return gif.SubBlocks(SplitSubBlocks(PackCodes(codes))).Image(Image(0, 0, 1, 1, 4, 3)).Trailer().bytes();
                     }, 0, 4, 3, Compose(4, 3, 0, {exact, Image(0, 0, 1, 1, 4, 3)})});
  }
  // Codes for more pixels than the image holds, and bytes after the end
  // code in the same sub-block: the surplus is ignored, later images arrive.
  {
    const ImageSpec image = Image(0, 0, 4, 3, 4, 4);
    const ImageSpec later = Image(1, 1, 2, 2, 4, 5);
    cases.push_back({"TooManyPixels", [=] {
                       std::vector<uint8_t> more = image.pixels;
                       for (int i = 0; i < 50; ++i) more.push_back(static_cast<uint8_t>(i % 3));
                       GifBuilder gif;
                       gif.Header().Screen(Screen(4, 3)).ImageDescriptor(image).CodeSize(2);
                       return gif.SubBlocks(Data(more, 2)).Image(later).Trailer().bytes();
                     }, 0, 4, 3, Compose(4, 3, 0, {image, later})});
    cases.push_back({"BytesAfterEndCode", [=] {
                       std::vector<uint8_t> data = PackCodes(LzwCodes(image.pixels, 2));
                       data.insert(data.end(), {0x2C, 0x3B, 0x21, 0xFF});
                       GifBuilder gif;
                       gif.Header().Screen(Screen(4, 3)).ImageDescriptor(image).CodeSize(2);
                       return gif.SubBlocks({data}).Image(later).Trailer().bytes();
                     }, 0, 4, 3, Compose(4, 3, 0, {image, later})});
  }
  // A full table without a clear: codes stay 12 bits wide and no entry is
  // added, and the entries already there still decode.
  {
    std::vector<int> codes = {4};
    std::vector<uint8_t> want;
    for (int i = 0; i < 4222; ++i) {
      codes.push_back((i * 7 + i / 11) % 4);
      want.push_back(static_cast<uint8_t>(codes.back()));
    }
    codes.push_back(6);  // entry 6: the first two pixels
    want.push_back(want[0]);
    want.push_back(want[1]);
    codes.push_back(5);
    cases.push_back({"FullTableWithoutClear", [=] {
                       GifBuilder gif;
                       gif.Header().Screen(Screen(64, 66)).RawImageDescriptor(0, 0, 64, 66, 0).CodeSize(2);
                       return gif.SubBlocks(SplitSubBlocks(PackCodes(AtDecoderWidths(codes, 2)))).Trailer().bytes();
                     }, 0, 64, 66, want});
  }
  // A zero-length sub-block in the middle of the data is the terminator
  // (see ZeroLengthSubBlockInsideIsRefusedByTheInventory).
  cases.push_back({"ZeroLengthSubBlockInside", [=] {
                     const ImageSpec image = Image(0, 0, 16, 16, 4, 6);
                     auto blocks = Data(image.pixels, 2, 8);
                     blocks.insert(blocks.begin() + 2, std::vector<uint8_t>{});
                     GifBuilder gif;
                     gif.Header().Screen(Screen(16, 16)).ImageDescriptor(image).CodeSize(2);
                     return gif.SubBlocks(blocks).Image(tail).Trailer().bytes();
                   }, ERR_BAD_GIF, 0, 0, {}});
  // Extensions with no sub-block at all are skipped whole.
  cases.push_back({"ExtensionsWithoutSubBlocks", [=] {
                     GifBuilder gif;
                     gif.Header().Screen(Screen(3, 2)).Extension(0xFE, {}).Extension(0x01, {}).Image(tail);
                     return gif.Extension(0xF9, {}).Trailer().bytes();
                   }, 0, 3, 2, Compose(3, 2, 0, {tail})});
  // Extensions cut off by the end of the file: after the introducer, after
  // the label, and inside a sub-block whose length passes the end.
  cases.push_back({"ExtensionCutAfterIntroducer", [=] {
                     return GifBuilder().Header().Screen(Screen(3, 2)).Image(tail).Byte(0x21).bytes();
                   }, ERR_READ, 0, 0, {}});
  cases.push_back({"ExtensionCutAfterLabel", [=] {
                     return GifBuilder().Header().Screen(Screen(3, 2)).Image(tail).Bytes({0x21, 0xFE}).bytes();
                   }, ERR_READ, 0, 0, {}});
  cases.push_back({"ExtensionSubBlockPastTheEnd", [=] {
                     return GifBuilder().Header().Screen(Screen(3, 2)).Image(tail).Bytes({0x21, 0xFE, 200, 'a'}).bytes();
                   }, ERR_READ, 0, 0, {}});
  // Pixel indices past the 4-entry table in use are delivered as they stand.
  {
    ImageSpec image = Image(0, 0, 4, 2, 4, 0);
    image.pixels = {0, 7, 3, 6, 5, 4, 1, 7};
    cases.push_back({"IndicesBeyondTheTable", [=] {
                       GifBuilder gif;
                       return gif.Header().Screen(Screen(4, 2)).Image(image).Trailer().bytes();
                     }, 0, 4, 2, image.pixels});
  }
  // A background index past the table paints the backdrop with that index.
  cases.push_back({"BackgroundBeyondTheTable", [=] {
                     GifBuilder gif;
                     return gif.Header().Screen(Screen(5, 3, 4, 200)).Image(Image(1, 1, 3, 2, 4, 8)).Trailer().bytes();
                   }, 0, 5, 3, Compose(5, 3, 200, {Image(1, 1, 3, 2, 4, 8)})});
  // No colour table anywhere: indices still arrive.
  cases.push_back({"NoColourTable", [=] {
                     GifBuilder gif;
                     return gif.Header().Screen(Screen(3, 2, 0)).Image(tail).Trailer().bytes();
                   }, 0, 3, 2, tail.pixels});
  return cases;
}

class HostileFileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, EndsWithItsResultAndHoldsNothing) {
  const HostileCase& c = GetParam();
  const Read read = ReadBytes(c.bytes());
  EXPECT_EQ(read.outcome.result, c.result) << driver::ResultText(read.outcome.result);
  EXPECT_TRUE(read.nothingHeld);
  if (c.result != 0 || c.pixels.empty()) return;
  const driver::Canvas& canvas = read.outcome.canvas;
  ASSERT_EQ(canvas.mode, MODE_INDEXED);
  ASSERT_EQ(canvas.width, c.width);
  ASSERT_EQ(canvas.height, c.height);
  ASSERT_EQ(canvas.pixels.size(), c.pixels.size());
  for (size_t i = 0; i < c.pixels.size(); ++i) {
    ASSERT_EQ(canvas.pixels[i], c.pixels[i]) << "x " << i % c.width << " y " << i / c.width;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFileTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A zero-length sub-block inside the data ends the inventory's skip there;
// the next sub-block's length byte then stands where a block should start,
// so the file is refused at read-begin, before any pixel. Salvage reads it
// again with the host's info block: the rows whose codes come before the
// empty sub-block, the rest the backdrop.
TEST(HostileFileTest, ZeroLengthSubBlockInsideIsRefusedByTheInventory) {
  const ImageSpec image = Image(0, 0, 16, 16, 4, 6);
  auto blocks = Data(image.pixels, 2, 8);
  const auto whole = blocks;
  blocks.insert(blocks.begin() + 2, std::vector<uint8_t>{});
  GifBuilder gif;
  gif.Header().Screen(Screen(16, 16)).ImageDescriptor(image).CodeSize(2).SubBlocks(blocks).Trailer();
  const Read plain = ReadBytes(gif.bytes(), false);
  EXPECT_EQ(plain.outcome.result, ERR_BAD_GIF);
  EXPECT_EQ(plain.outcome.failedSelector, SEL_READ_BEGIN);
  EXPECT_TRUE(plain.outcome.canvas.pixels.empty());
  EXPECT_TRUE(plain.nothingHeld);

  GifBuilder intact;
  intact.Header().Screen(Screen(16, 16)).ImageDescriptor(image).CodeSize(2).SubBlocks(whole).Trailer();
  const Read reference = ReadBytes(intact.bytes(), false);
  ASSERT_EQ(reference.outcome.result, RESULT_OK);
  const Read salvaged = ReadBytes(gif.bytes(), true);
  ASSERT_EQ(salvaged.outcome.result, RESULT_OK);
  EXPECT_TRUE(salvaged.outcome.rebuiltInfo);
  EXPECT_TRUE(salvaged.nothingHeld);
  const int64_t rows = salvaged.outcome.rowsRecovered;
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 16);
  const auto& got = salvaged.outcome.canvas.pixels;
  const auto& want = reference.outcome.canvas.pixels;
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const bool kept = static_cast<int64_t>(i / 16) < rows;
    ASSERT_EQ(got[i], kept ? want[i] : 0) << "pixel " << i;  // 0: the background index
  }
}

// Indices past the table in RGB delivery take the black the read fills
// beyond each table; so does a background index past the global table.
TEST(HostileFileTest, IndicesBeyondTheTableAreBlackInRgb) {
  ScreenSpec screen = Screen(4, 3, 4, 250);
  ImageSpec image = Image(0, 0, 4, 2);
  image.pixels = {0, 9, 1, 9, 2, 3, 9, 0};
  image.localTable = GradientTable(4, 5);
  GifBuilder gif;
  gif.Header().Screen(screen).Image(image).Trailer();
  const Read read = ReadBytes(gif.bytes());
  ASSERT_EQ(read.outcome.result, 0);
  EXPECT_TRUE(read.nothingHeld);
  const driver::Canvas& canvas = read.outcome.canvas;
  ASSERT_EQ(canvas.mode, MODE_RGB);
  ASSERT_EQ(canvas.pixels.size(), 4u * 3u * 3u);
  for (int i = 0; i < 12; ++i) {
    Rgb want{};
    if (i < 8 && image.pixels[i] < 4) want = image.localTable[image.pixels[i]];
    EXPECT_EQ(canvas.pixels[i * 3 + 0], want.r) << i;
    EXPECT_EQ(canvas.pixels[i * 3 + 1], want.g) << i;
    EXPECT_EQ(canvas.pixels[i * 3 + 2], want.b) << i;
  }
}

// A small file with a backdrop, a comment, a progressive image and an
// interlaced one with a local table, cut at every offset: no cut passes for
// a whole file. Shorter than a signature is not a GIF; any longer cut
// (header, screen, tables, descriptors, code size, inside and between
// sub-blocks) runs out of bytes.
TEST(TruncationTest, EveryCutIsRefusedAndHoldsNothing) {
  ImageSpec first = Image(1, 1, 6, 4, 4, 1);
  first.subBlockSize = 3;
  ImageSpec second = Image(3, 2, 5, 6, 8, 2);
  second.interlaced = true;
  second.localTable = GradientTable(8, 3);
  GifBuilder gif;
  gif.Header().Screen(Screen(9, 8, 4, 1)).Comment("cut").Image(first).GraphicControl(0, 4, 0).Image(second).Trailer();
  const std::vector<uint8_t> whole = gif.bytes();
  ASSERT_EQ(ReadBytes(whole).outcome.result, 0);
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const Read read = ReadBytes(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    EXPECT_EQ(read.outcome.result, cut < 6 ? ERR_BAD_GIF : ERR_READ) << "cut at " << cut;
    EXPECT_TRUE(read.nothingHeld) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace zerov::test
