// The bytes a save writes, the colour analysis, the size estimate and the
// band layout the module asks the host for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "save_helpers.h"
#include "test_host.h"

namespace zerov::savetest {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in the order given, so an expected file can be written in the sections a GIF
// has: screen descriptor, colour table, image descriptor, data, trailer.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// 256 greys 00 00 00, 01 01 01, ..., FF FF FF.
Bytes GreyRamp() {
  // Yields 256 * 3 = 768 bytes. With the 13 bytes of signature and screen descriptor ahead of it,
  // the image descriptor of a greyscale file starts at 781.
  Bytes ramp;
  for (int i = 0; i < 256; ++i) ramp.insert(ramp.end(), 3, static_cast<uint8_t>(i));
  return ramp;
}

// The image holds its palette by channel, 256 reds, then greens, then blues, while the file
// interleaves them as RGB triples. `entries` is the size of the table in the file, a power of two,
// not the number of colours in use: 17 colours need a table of 32.
Bytes PaletteTable(const driver::Image& image, int entries) {
  Bytes table;
  for (int i = 0; i < entries; ++i) {
    table.push_back(image.palette[0][i]);
    table.push_back(image.palette[1][i]);
    table.push_back(image.palette[2][i]);
  }
  return table;
}

TEST(SaveFile, Grayscale2x2IsTheWholeExpectedFile) {
  // Four equal pixels are the smallest input that makes the encoder use a string it has just
  // added. Pixel one goes out as 0, pixels two and three as 258, the first free code, now standing
  // for "0 0", and pixel four as 0. With clear (256) and end (257) that is five codes of 9 bits,
  // 45 bits, hence the 6-byte sub-block.
  const driver::Image image = MakeImage(MODE_GRAYSCALE, 2, 2, [](int, int) { return 0; });
  const SaveResult saved = SaveImage(image);
  ASSERT_EQ(saved.outcome.result, 0) << driver::ResultText(saved.outcome.result);
  // Codes clear, 0, 258, 0, end at 9 bits pack into the one sub-block.
  const Bytes expected = Concat({{'G', 'I', 'F', '8', '7', 'a', 0x02, 0x00, 0x02, 0x00, 0xF7, 0x00, 0x00},
                                 GreyRamp(),
                                 {0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x08},
                                 {0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10},
                                 {0x00, 0x3B}});
  EXPECT_EQ(saved.bytes, expected);
  EXPECT_TRUE(saved.held.empty());
}

// Expected head of a saved file, cut into the pieces the test compares one by one. `screen` must
// be 13 bytes, since the test slices there; the length of `table` sets where the descriptor
// starts.
struct HeadCase {
  const char* name;
  driver::Image image;
  Bytes screen;      // signature and screen descriptor
  Bytes table;       // global colour table
  Bytes descriptor;  // image descriptor and code size
};

driver::Image Indexed17(uint8_t pad, int width, int height) {
  // 16 distinct colours, then padding; black or white at index 16 counts.
  driver::Image image = MakeImage(MODE_INDEXED, width, height,
                                  [](int x, int y) { return static_cast<uint8_t>((x + y) % 17); });
  // Entry 16 is the first to hold the pad, and the pixels do use index 16, so the palette cannot
  // be cut to 16 entries without changing the picture. The 17 entries need 5 bits.
  FillPalette(image, 16, pad);
  return image;
}

std::vector<HeadCase> HeadCases() {
  std::vector<HeadCase> cases;
  // The flags byte after the screen size is 0x80 for a global table, plus bits - 1 in both the
  // resolution and the table size fields. 8 bits give 0x80 + 0x70 + 0x07 = 0xF7, 5 bits 0xC4, 3
  // bits 0xA2 and 1 bit 0x80. Widths and heights are stored low byte first.
  cases.push_back({"grayscale_100x50",
                   MakeImage(MODE_GRAYSCALE, 100, 50, [](int, int) { return 0; }),
                   {'G', 'I', 'F', '8', '7', 'a', 0x64, 0x00, 0x32, 0x00, 0xF7, 0x00, 0x00},
                   GreyRamp(),
                   {0x2C, 0x00, 0x00, 0x00, 0x00, 0x64, 0x00, 0x32, 0x00, 0x00, 0x08}});
  // Bitmap pixel 0 is white, so white comes first in the table. The table has 1 bit per pixel, but
  // the code size is 2, the smallest GIF allows.
  cases.push_back({"bitmap_20x3",
                   MakeImage(MODE_BITMAP, 20, 3, [](int x, int) { return x % 2; }),
                   {'G', 'I', 'F', '8', '7', 'a', 0x14, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00},
                   {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00},
                   {0x2C, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00, 0x03, 0x00, 0x00, 0x02}});
  {
    // Entries 17..31 are written as the host palette holds them (white here).
    driver::Image image = Indexed17(255, 7, 300);
    // All 32 entries are compared, not just the 17 that count, because the table size must be a
    // power of two.
    Bytes table = PaletteTable(image, 32);
    cases.push_back({"indexed_17_colours", image,
                     {'G', 'I', 'F', '8', '7', 'a', 0x07, 0x00, 0x2C, 0x01, 0xC4, 0x00, 0x00}, table,
                     {0x2C, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x2C, 0x01, 0x00, 0x05}});
  }
  {
    driver::Image image = MakeImage(MODE_INDEXED, 3, 2, [](int x, int) { return x & 1; });
    FillPalette(image, 1, 0);  // one colour and black: 1 bit, code size 2
    cases.push_back({"indexed_2_colours", image,
                     {'G', 'I', 'F', '8', '7', 'a', 0x03, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00},
                     PaletteTable(image, 2),
                     {0x2C, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x02}});
  }
  {
    // Uses each palette index once, and the width of 256 puts a 1 in the high byte: 0x00, 0x01.
    driver::Image image = MakeImage(MODE_INDEXED, 256, 1, [](int x, int) { return x; });
    FillPalette(image, 256, 0);
    cases.push_back({"indexed_256_colours", image,
                     {'G', 'I', 'F', '8', '7', 'a', 0x00, 0x01, 0x01, 0x00, 0xF7, 0x00, 0x00},
                     PaletteTable(image, 256),
                     {0x2C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x08}});
  }
  {
    // The pixels reach index 4, the black entry after the four colours. Five entries do not fit 2
    // bits, so the table grows to 8.
    driver::Image image = MakeImage(MODE_INDEXED, 4, 4, [](int x, int y) { return (x + y) % 5; });
    FillPalette(image, 4, 0);  // 4 colours and black: 5 entries, 3 bits
    cases.push_back({"indexed_5_entries", image,
                     {'G', 'I', 'F', '8', '7', 'a', 0x04, 0x00, 0x04, 0x00, 0xA2, 0x00, 0x00},
                     PaletteTable(image, 8),
                     {0x2C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x03}});
  }
  return cases;
}

TEST(SaveFile, HeadsByModeAndPalette) {
  for (const HeadCase& c : HeadCases()) {
    SCOPED_TRACE(c.name);
    const SaveResult saved = SaveImage(c.image);
    ASSERT_EQ(saved.outcome.result, 0) << driver::ResultText(saved.outcome.result);
    // The comparison slices below rely on this sum; the size check after it keeps them inside the
    // file and leaves room for some data besides the terminator and trailer.
    const size_t head = c.screen.size() + c.table.size() + c.descriptor.size();
    ASSERT_GT(saved.bytes.size(), head + 2);
    EXPECT_EQ(Bytes(saved.bytes.begin(), saved.bytes.begin() + 13), c.screen);
    EXPECT_EQ(Bytes(saved.bytes.begin() + 13, saved.bytes.begin() + 13 + c.table.size()), c.table);
    EXPECT_EQ(Bytes(saved.bytes.begin() + 13 + c.table.size(), saved.bytes.begin() + head),
              c.descriptor);
    // Data sub-blocks, each led by its length, up to the terminator; then the trailer.
    size_t at = head;
    while (at < saved.bytes.size() && saved.bytes[at] != 0) at += 1 + saved.bytes[at];
    // A wrong length byte would make the walk stop early or jump past the end, so this position
    // checks the whole chain. For the 2x2 grey file, the walk goes from 792 over 1 + 6 bytes to
    // 799, and the file has 801.
    EXPECT_EQ(at + 2, saved.bytes.size()) << "sub-blocks do not end at the terminator";
    EXPECT_EQ(Hex(saved.bytes, saved.bytes.size() - 2, 2), "00 3B ");
    // The data decodes to the image's pixels (the 100 x 50 grey file's to
    // zeros), through our read and through giflib.
    auto file = driver::FileRef::FromBytes(saved.bytes.data(), saved.bytes.size());
    // A new document does the reading, so nothing the save left in its own document can help the
    // decode.
    testhost::Document reader(&ENTRYPOINT1);
    const driver::ReadOutcome read = driver::ReadGif(reader, *file);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.canvas.pixels, c.image.pixels);
    // Our reader could share a mistake with our writer, so an independent decoder checks the same
    // pixels where it is available. It takes a path while the result above holds just bytes, hence
    // the second save.
    if (GiflibAvailable()) {
      TempFile temp("head");
      auto out = driver::FileRef::Open(temp.path(), driver::FileRef::Mode::kWrite, nullptr);
      ASSERT_NE(out, nullptr);
      {
        testhost::Document doc(&ENTRYPOINT1);
        ASSERT_EQ(driver::SaveGif(doc, c.image, *out).result, 0);
      }
      const GiflibImage gif = DecodeWithGiflib(temp.path());
      ASSERT_TRUE(gif.ok) << gif.error;
      EXPECT_EQ(gif.indices, c.image.pixels);
    }
  }
}

TEST(SaveFile, InfoBlockDescribesTheWrittenFile) {
  const driver::Image image = MakeImage(MODE_GRAYSCALE, 100, 50, [](int, int) { return 0; });
  StepSave save(image);
  ASSERT_EQ(save.Call(SEL_OPTIONS_PREPARE), 0);
  ASSERT_EQ(save.Call(SEL_OPTIONS_BEGIN), 0);
  const DocInfo* info = InfoOf(save.doc());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->screenWidth, 100);
  EXPECT_EQ(info->screenHeight, 50);
  EXPECT_EQ(info->colorResolution, 8);
  EXPECT_EQ(info->globalTableBits, 8);
  EXPECT_EQ(info->hasGlobalTable, 1);
  EXPECT_EQ(info->totalRows, 50);
  EXPECT_EQ(info->needsBackdrop, 0);
  EXPECT_EQ(info->expandToRgb, 0);
  EXPECT_EQ(info->backgroundIndex, 0);
  EXPECT_EQ(info->aspectByte, 0);
  EXPECT_EQ(info->fileSize, 0);
  EXPECT_EQ(info->globalTableOffset, 0);  // not known before the head is written
  EXPECT_EQ(info->firstBlockOffset, 0);

  // Prepare asks for every handle begin takes: the codec's three and the
  // file buffer (the info block exists already).
  ASSERT_EQ(save.Call(SEL_WRITE_PREPARE), 0);
  // Kept from write-prepare so that it can be compared with what write-begin really allocates.
  const int32_t asked = save.host().memoryRequest;
  ASSERT_EQ(save.Call(SEL_WRITE_BEGIN), 0);
  int64_t taken = 0;
  int handles = 0;
  for (const driver::HeldBlock& block : save.doc().Held()) {
    // Blocks of other kinds are left out, so the sum covers handles alone and must match the
    // request to the byte.
    if (block.kind != driver::HeldBlock::Kind::kHandle) continue;
    taken += block.size;
    ++handles;
  }
  EXPECT_EQ(handles, 4);
  EXPECT_EQ(asked, taken);
  info = InfoOf(save.doc());
  // The table follows the 6-byte signature and the 7-byte screen descriptor, at 13. The first
  // block follows the table's 768 bytes, at 781; its 10-byte descriptor and the code size complete
  // the 792 bytes of the head.
  EXPECT_EQ(info->globalTableOffset, 13);
  EXPECT_EQ(info->firstBlockOffset, 781);
  while (save.host().bandData != nullptr) ASSERT_EQ(save.Continue(), 0);
  ASSERT_EQ(save.Call(SEL_WRITE_END), 0);
  const Bytes bytes = save.Bytes();
  ASSERT_GT(bytes.size(), 792u);
  EXPECT_EQ(bytes[791], 0x08);  // the code size ends the 792-byte head
  EXPECT_TRUE(save.doc().Held().empty());
}

// A palette, set up by a function over the prepared image, and the results expected of it. `bits`
// is the smallest width, at least 1, that can number `usedColors` entries: 128 need 7 and 129 need
// 8.
struct AnalysisCase {
  const char* name;
  int16_t mode;
  std::function<void(driver::Image&)> palette;
  int16_t usedColors;
  int16_t bits;
};

void SetEntry(driver::Image& image, int index, uint8_t r, uint8_t g, uint8_t b) {
  image.palette[0][index] = r;
  image.palette[1][index] = g;
  image.palette[2][index] = b;
}

// A run of black or white at the end of the palette is padding. The expected count is the entries
// before the run plus one for its colour: 16 colours then black give 17. The two extremes differ:
// a palette that is all black or all white counts 0, and a run of entry 255 alone adds nothing. A
// grey run is not padding, so the whole table counts.
TEST(ColorAnalysis, CountsColoursAndBits) {
  const std::vector<AnalysisCase> cases = {
      {"bitmap", MODE_BITMAP, [](driver::Image&) {}, 2, 1},
      {"grayscale", MODE_GRAYSCALE, [](driver::Image&) {}, 256, 8},
      {"16_then_black", MODE_INDEXED, [](driver::Image& im) { FillPalette(im, 16, 0); }, 17, 5},
      {"16_then_white", MODE_INDEXED, [](driver::Image& im) { FillPalette(im, 16, 255); }, 17, 5},
      {"entry_255_red_200", MODE_INDEXED,
       [](driver::Image& im) {
         FillPalette(im, 3, 0);
         // With red in the last entry there is no trailing run, so the black from 3 to 254 counts
         // too.
         SetEntry(im, 255, 200, 0, 0);
       },
       256, 8},
      {"all_black", MODE_INDEXED, [](driver::Image& im) { FillPalette(im, 0, 0); }, 0, 1},
      {"all_white", MODE_INDEXED, [](driver::Image& im) { FillPalette(im, 0, 255); }, 0, 1},
      {"1_then_black", MODE_INDEXED, [](driver::Image& im) { FillPalette(im, 1, 0); }, 2, 1},
      {"3_then_black", MODE_INDEXED, [](driver::Image& im) { FillPalette(im, 3, 0); }, 4, 2},
      {"127_then_black", MODE_INDEXED, [](driver::Image& im) { FillPalette(im, 127, 0); }, 128, 7},
      {"128_then_black", MODE_INDEXED, [](driver::Image& im) { FillPalette(im, 128, 0); }, 129, 8},
      {"black_inside_white_pad", MODE_INDEXED,
       [](driver::Image& im) {
         FillPalette(im, 10, 255);
         SetEntry(im, 3, 0, 0, 0);  // black below the padding: white at 10 is still counted
       },
       11, 4},
      {"white_below_white_pad", MODE_INDEXED,
       [](driver::Image& im) {
         FillPalette(im, 10, 255);
         SetEntry(im, 9, 255, 255, 255);  // the palette now ends at 8; white first at 9
       },
       10, 4},
      {"grey_pad_counts_whole_table", MODE_INDEXED,
       [](driver::Image& im) { FillPalette(im, 5, 128); }, 256, 8},
      {"padding_not_quite_black", MODE_INDEXED,
       [](driver::Image& im) {
         FillPalette(im, 5, 0);
         // One step of blue is enough to end the run: entry 254 counts as a colour, which leaves
         // 255 as the padding and gives 255.
         SetEntry(im, 254, 0, 0, 1);
       },
       255, 8},
  };
  for (const AnalysisCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The pixels are all 0 in each case, so differing counts can come from the mode and palette
    // alone, not from the indices an image uses.
    driver::Image image = MakeImage(c.mode, 3, 2, [](int, int) { return 0; });
    c.palette(image);
    StepSave save(image);
    ASSERT_EQ(save.Call(SEL_OPTIONS_PREPARE), 0);
    ASSERT_EQ(save.Call(SEL_OPTIONS_BEGIN), 0);
    EXPECT_EQ(save.state()->write.usedColors, c.usedColors);
    const DocInfo* info = InfoOf(save.doc());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->colorResolution, c.bits);
    EXPECT_EQ(info->globalTableBits, c.bits);
    // The analysis belongs to options-begin, which must leave the file untouched.
    EXPECT_TRUE(save.Bytes().empty());
  }
}

struct EstimateCase {
  const char* name;
  int16_t mode;
  int width, height;
  int paletteColors;  // indexed: distinct colours before black padding
  int32_t low, high;
};

// The low figure is 16 bytes plus 3 per table entry: 784 for 256 entries, 22 for 2. The high
// figure adds, for each row, 2 * ceil(width * (entries + 1) / 16). For the 2x2 grey image that is
// ceil(2 * 257 / 16) = 33, so 784 + 2 * 2 * 33 = 916. At 8200 square the sum passes 2147483647 and
// is held there instead of wrapping to a negative size.
TEST(Estimate, FiguresAndSaturation) {
  const std::vector<EstimateCase> cases = {
      {"grayscale_2x2", MODE_GRAYSCALE, 2, 2, 0, 784, 916},
      {"bitmap_100x10", MODE_BITMAP, 100, 10, 0, 22, 402},
      // Rows of a whole number of words, and of one bit more: ceil(16 * 257
      // / 16) = 257, ceil(17 * 257 / 16) = 274.
      {"grayscale_16x3", MODE_GRAYSCALE, 16, 3, 0, 784, 784 + 3 * 2 * 257},
      {"grayscale_17x3", MODE_GRAYSCALE, 17, 3, 0, 784, 784 + 3 * 2 * 274},
      // 16 colours and black: 5 bits, 3 * 32 + 16; 10 * 2 * ((10 * 33 + 15) / 16).
      {"indexed_17_10x10", MODE_INDEXED, 10, 10, 16, 112, 532},
      {"bitmap_32767_square", MODE_BITMAP, 32767, 32767, 0, 22, 22 + 32767 * 2 * 6144},
      // The largest figures: just inside int32, then beyond it.
      {"grayscale_8000_square", MODE_GRAYSCALE, 8000, 8000, 0, 784, 2056000784},
      {"grayscale_8200_square", MODE_GRAYSCALE, 8200, 8200, 0, 784, 2147483647},
      {"grayscale_32767_square", MODE_GRAYSCALE, 32767, 32767, 0, 784, 2147483647},
  };
  for (const EstimateCase& c : cases) {
    SCOPED_TRACE(c.name);
    driver::Image image;  // no pixels: the estimate needs only the description
    image.mode = c.mode;
    image.width = c.width;
    image.height = c.height;
    FillPalette(image, c.paletteColors, 0);
    StepSave save(image);
    ASSERT_EQ(save.Call(SEL_OPTIONS_PREPARE), 0);
    ASSERT_EQ(save.Call(SEL_OPTIONS_BEGIN), 0);
    ASSERT_EQ(save.Call(SEL_ESTIMATE_PREPARE), 0);
    // The estimate works from the description, so it asks for no memory and, below, names no band
    // for the host to fill.
    EXPECT_EQ(save.host().memoryRequest, 0);
    ASSERT_EQ(save.Call(SEL_ESTIMATE_BEGIN), 0);
    EXPECT_EQ(save.host().estimateLow, c.low);
    EXPECT_EQ(save.host().estimateHigh, c.high);
    EXPECT_EQ(save.host().bandData, nullptr);
  }
}

// The same image size as the first case above, this time with the driver making the calls; the
// pixel value 7 has no effect on the figures.
TEST(Estimate, DriverSequenceReportsTheFigures) {
  const driver::Image image = MakeImage(MODE_GRAYSCALE, 2, 2, [](int, int) { return 7; });
  testhost::Document doc(&ENTRYPOINT1);
  const driver::SaveOutcome outcome = driver::EstimateGif(doc, image);
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.estimateLow, 784);
  EXPECT_EQ(outcome.estimateHigh, 916);
}

// A host may go straight to the estimate. The info block, normally made in the options step, must
// then be created here, and the figures must equal those of the bitmap_100x10 case.
TEST(Estimate, WithoutOptionsStepCreatesTheInfoBlock) {
  const driver::Image image = MakeImage(MODE_BITMAP, 100, 10, [](int, int) { return 1; });
  StepSave save(image);
  ASSERT_EQ(save.host().docInfoHandle, nullptr);
  ASSERT_EQ(save.Call(SEL_ESTIMATE_PREPARE), 0);
  ASSERT_EQ(save.Call(SEL_ESTIMATE_BEGIN), 0);
  EXPECT_NE(save.host().docInfoHandle, nullptr);
  EXPECT_EQ(save.host().estimateLow, 22);
  EXPECT_EQ(save.host().estimateHigh, 402);
}

// The band rectangles the module names, call by call, and its layout.
struct BandCase {
  const char* name;
  int16_t mode;
  int width, height;
  int32_t rowStride;
  int16_t bitDepth;
  std::vector<std::pair<int, int>> bands;  // top, bottom
};

// Bitmap rows are padded to whole 16-bit words: 17 pixels take 4 bytes and a single pixel takes 2.
// Other modes use one byte per pixel. A band holds as many rows as fit in 65536 bytes, up to the
// image height: 65536 / 1000 gives 65 rows, 65536 / 250 gives 262, and the last band takes what is
// left.
TEST(WriteBands, LayoutAndSequence) {
  const std::vector<BandCase> cases = {
      {"column_1x300", MODE_GRAYSCALE, 1, 300, 1, 8, {{0, 300}}},
      {"stride_256_bands_256_44", MODE_GRAYSCALE, 256, 300, 256, 8, {{0, 256}, {256, 300}}},
      {"bitmap_20_wide", MODE_BITMAP, 20, 5, 4, 1, {{0, 5}}},
      {"bitmap_16_wide", MODE_BITMAP, 16, 3, 2, 1, {{0, 3}}},
      {"bitmap_17_wide", MODE_BITMAP, 17, 3, 4, 1, {{0, 3}}},
      {"indexed_1000x200", MODE_INDEXED, 1000, 200, 1000, 8, {{0, 65}, {65, 130}, {130, 195}, {195, 200}}},
      {"bitmap_2000x300", MODE_BITMAP, 2000, 300, 250, 1, {{0, 262}, {262, 300}}},
      {"one_pixel", MODE_BITMAP, 1, 1, 2, 1, {{0, 1}}},
  };
  for (const BandCase& c : cases) {
    SCOPED_TRACE(c.name);
    driver::Image image = MakeImage(c.mode, c.width, c.height,
                                    [](int x, int y) { return static_cast<uint8_t>((x ^ y) & 1); });
    FillPalette(image, 1, 0);
    StepSave save(image);
    ASSERT_EQ(save.Begin(), 0);
    // A reference to the live block, so the loop below sees the values each call leaves there.
    const HostBlock& host = save.host();
    EXPECT_EQ(host.rowStride, c.rowStride);
    EXPECT_EQ(host.bitDepth, c.bitDepth);
    EXPECT_EQ(host.planeCount, 1);
    EXPECT_EQ(host.pixelStride, 1);
    EXPECT_EQ(host.planeStride, 1);
    EXPECT_EQ(host.firstPlane, 0);
    EXPECT_EQ(host.lastPlane, 0);
    std::vector<std::pair<int, int>> bands;
    // Allows one band more than expected: a module that kept asking would end the loop, and the
    // extra rectangle would show in the comparison.
    while (host.bandData != nullptr && bands.size() <= c.bands.size()) {
      EXPECT_EQ(host.bandLeft, 0);
      EXPECT_EQ(host.bandRight, c.width);
      // Recorded before the call, because write-continue replaces the rectangle with that of the
      // next band.
      bands.emplace_back(host.bandTop, host.bandBottom);
      ASSERT_EQ(save.Continue(), 0);
      EXPECT_EQ(save.state()->rowsDone, bands.back().second);
    }
    EXPECT_EQ(bands, c.bands);
    EXPECT_EQ(save.Call(SEL_WRITE_END), 0);
    EXPECT_TRUE(save.doc().Held().empty());
  }
}

// At 256 bytes a row the image takes two bands, of 256 and 44 rows. The count must run on across
// the boundary, so that row 257 reports 257 of 300 and not 1 of 44.
TEST(WriteBands, ProgressOncePerRowOutOfAllRows) {
  const driver::Image image = MakeImage(MODE_GRAYSCALE, 256, 300, [](int x, int) { return x; });
  std::vector<std::pair<int32_t, int32_t>> reports;
  testhost::DocumentOptions options;
  options.progress = [&](int32_t done, int32_t total) { reports.emplace_back(done, total); };
  const SaveResult saved = SaveImage(image, options);
  ASSERT_EQ(saved.outcome.result, 0);
  ASSERT_EQ(reports.size(), 300u);
  for (size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].first, static_cast<int32_t>(i + 1));
    EXPECT_EQ(reports[i].second, 300);
  }
}

}  // namespace
}  // namespace zerov::savetest
