// Read-continue: the order and shape of the bands, progress, cancel, the
// block search between images, and the faults a file or a handed-back info
// block can cause.
#include <gtest/gtest.h>

#include <algorithm>

#include "read_harness.h"
#include "test_host.h"

namespace zerov::test {
namespace {

struct Band {
  int16_t result;
  int top, left, bottom, right;
  bool ended;  // bandData null after the call
};

// Calls read-continue until bandData is null or a call fails (at most `limit` calls).
std::vector<Band> ContinueAll(StepRead& read, int limit = 10000) {
  std::vector<Band> bands;
  for (int i = 0; i < limit; ++i) {
    const int16_t result = read.Call(SEL_READ_CONTINUE);
    const HostBlock& b = read.block();
    bands.push_back({result, b.bandTop, b.bandLeft, b.bandBottom, b.bandRight, b.bandData == nullptr});
    if (result != 0 || b.bandData == nullptr) break;
  }
  return bands;
}

void ExpectCanvas(const driver::Canvas& canvas, const ExpectedCanvas& want) {
  ASSERT_EQ(canvas.mode, want.rgb ? MODE_RGB : MODE_INDEXED);
  ASSERT_EQ(canvas.width, want.width);
  ASSERT_EQ(canvas.height, want.height);
  const int channels = want.rgb ? 3 : 1;
  for (size_t i = 0; i < want.pixels.size(); ++i) {
    const size_t pixel = i / channels;
    ASSERT_EQ(canvas.pixels[i], want.pixels[i])
        << "x " << pixel % want.width << " y " << pixel / want.width << " channel " << i % channels;
  }
  if (!want.rgb) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(canvas.palette[c][i], want.palette[c][i]) << c << " " << i;
  }
}

TEST(ContinueTest, ProgressiveImageTravelsInFullBandsThenCompletes) {
  StepRead read(BuildGif(ScreenOf(256, 600), {ImageAt(0, 0, 256, 600)}));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  const std::vector<Band> bands = ContinueAll(read);
  ASSERT_EQ(bands.size(), 5u);
  const int expected[][2] = {{0, 256}, {256, 512}, {512, 600}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bands[i].top, expected[i][0]);
    EXPECT_EQ(bands[i].bottom, expected[i][1]);
    EXPECT_EQ(bands[i].right, 256);
    EXPECT_FALSE(bands[i].ended);
  }
  EXPECT_EQ(bands[3].top, bands[3].bottom);  // the completing call: empty band
  EXPECT_FALSE(bands[3].ended);
  EXPECT_TRUE(bands[4].ended);
  for (const Band& band : bands) EXPECT_EQ(band.result, 0);
  ASSERT_FALSE(read.progress.empty());
  EXPECT_EQ(read.progress.back(), std::make_pair(600, 600));
  read.Call(SEL_READ_END);
  EXPECT_TRUE(read.doc().Held().empty());
}

TEST(ContinueTest, TwoByTwoFileGoesRowByRow) {
  ImageSpec image = ImageAt(0, 0, 2, 2);
  image.pixels = {0, 1, 2, 3};
  StepRead read(BuildGif(ScreenOf(2, 2), {image}));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  for (int row = 0; row < 2; ++row) {
    ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
    EXPECT_EQ(read.BandRows(), std::vector<int>{row});
    ASSERT_NE(read.block().bandData, nullptr);
    EXPECT_EQ(read.block().bandData[0], image.pixels[row * 2]);
    EXPECT_EQ(read.block().bandData[1], image.pixels[row * 2 + 1]);
  }
  ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
  EXPECT_TRUE(read.BandRows().empty());
  EXPECT_NE(read.block().bandData, nullptr);
  ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
  EXPECT_EQ(read.block().bandData, nullptr);
  read.Call(SEL_READ_END);
}

// The smallest file a save writes, a 2 x 2 grey image of black pixels, byte
// by byte (801 bytes), read back call by call: what each call delivers, how
// often it asks whether to cancel, and what progress it reports.
TEST(ContinueTest, TheTwoByTwoGreyFileCallByCall) {
  std::vector<uint8_t> bytes = {'G', 'I', 'F', '8', '7', 'a', 0x02, 0x00, 0x02, 0x00, 0xF7, 0x00, 0x00};
  for (int i = 0; i < 256; ++i) bytes.insert(bytes.end(), 3, static_cast<uint8_t>(i));
  bytes.insert(bytes.end(), {0x2C, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00,  // descriptor
                             0x08,                                      // code size
                             0x06, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10,  // clear, 0, 258, 0, end
                             0x00, 0x3B});
  ASSERT_EQ(bytes.size(), 801u);
  StepRead read(bytes);
  ASSERT_EQ(read.Call(SEL_READ_PREPARE), 0);
  ASSERT_EQ(read.Call(SEL_READ_BEGIN), 0);
  const HostBlock& b = read.block();
  EXPECT_EQ(b.colorMode, MODE_INDEXED);
  EXPECT_EQ(b.rowStride, 2);
  EXPECT_EQ(Deref<PluginState>(reinterpret_cast<Handle>(read.doc().dataSlot()))->rowsPerBand, 1);
  EXPECT_EQ(Deref<PluginState>(reinterpret_cast<Handle>(read.doc().dataSlot()))->read.phase, ReadPhase::kSearch);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(b.paletteRed[i], i);
    ASSERT_EQ(b.paletteGreen[i], i);
    ASSERT_EQ(b.paletteBlue[i], i);
  }
  EXPECT_EQ(read.BandRows(), std::vector<int>{});
  EXPECT_EQ(b.bandRight, 0);
  EXPECT_NE(b.bandData, nullptr);
  EXPECT_EQ(read.cancelChecks(), 0);
  EXPECT_TRUE(read.progress.empty());

  struct Expected {
    int top, bottom, right;  // band rectangle (left is 0)
    bool ended;
    int cancelChecks;
    std::vector<std::pair<int32_t, int32_t>> progress;
  };
  const Expected calls[] = {
      // Meets the descriptor (one check at the call, one at the block) and delivers row 0.
      {0, 1, 2, false, 2, {{1, 2}}},
      {1, 2, 2, false, 1, {{2, 2}}},
      // Completes the image with an empty band, skipping the terminator.
      {2, 2, 2, false, 1, {}},
      // Meets the trailer: the transfer is over.
      {2, 2, 2, true, 2, {}},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("continue " + std::to_string(i + 1));
    const int checksBefore = read.cancelChecks();
    read.progress.clear();
    ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
    EXPECT_EQ(b.bandTop, calls[i].top);
    EXPECT_EQ(b.bandLeft, 0);
    EXPECT_EQ(b.bandBottom, calls[i].bottom);
    EXPECT_EQ(b.bandRight, calls[i].right);
    EXPECT_EQ(b.bandData == nullptr, calls[i].ended);
    if (b.bandData != nullptr && calls[i].bottom > calls[i].top) {
      EXPECT_EQ(b.bandData[0], 0);
      EXPECT_EQ(b.bandData[1], 0);
    }
    EXPECT_EQ(read.cancelChecks() - checksBefore, calls[i].cancelChecks);
    EXPECT_EQ(read.progress, calls[i].progress);
  }
  EXPECT_EQ(read.Call(SEL_READ_END), 0);
  EXPECT_TRUE(read.doc().Held().empty());
}

class InterlaceOrderTest : public testing::TestWithParam<int> {};

TEST_P(InterlaceOrderTest, DeliversEachRowOnceInPassOrder) {
  const int height = GetParam();
  // Two images: the second shows the search resumes right after the first.
  ImageSpec image = ImageAt(0, 1, 5, static_cast<uint16_t>(height), 4, 1).Interlaced();
  ImageSpec after = ImageAt(0, 0, 1, 1, 4, 2);
  StepRead read(BuildGif(ScreenOf(5, static_cast<uint16_t>(height + 1)), {image, after}));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  std::vector<int> order;
  const HostBlock& b = read.block();
  // Past the backdrop bands.
  while (true) {
    ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
    const auto* state = Deref<PluginState>(reinterpret_cast<Handle>(read.doc().dataSlot()));
    if (state->read.phase == ReadPhase::kImage) break;
  }
  for (int call = 0; call < height + 1; ++call) {
    const auto* state = Deref<PluginState>(reinterpret_cast<Handle>(read.doc().dataSlot()));
    if (state->read.phase != ReadPhase::kImage) break;
    if (b.bandBottom > b.bandTop) {
      ASSERT_EQ(b.bandBottom - b.bandTop, 1);
      const int row = b.bandTop - image.top;
      order.push_back(row);
      for (int x = 0; x < image.width; ++x) {
        ASSERT_EQ(b.bandData[x], image.pixels[row * image.width + x]) << "row " << row;
      }
    }
    ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
  }
  EXPECT_EQ(order, InterlacedRowOrder(height));
  // The next call after completion finds the second image.
  const std::vector<Band> rest = ContinueAll(read);
  ASSERT_GE(rest.size(), 2u);
  EXPECT_EQ(rest[0].top, 0);
  EXPECT_EQ(rest[0].bottom, 1);
  EXPECT_EQ(b.bandData, nullptr);
  read.Call(SEL_READ_END);
}

INSTANTIATE_TEST_SUITE_P(Heights, InterlaceOrderTest, testing::Range(1, 10));

TEST(ContinueTest, NineRowInterlaceOrderIsThePassOrder) {
  EXPECT_EQ(InterlacedRowOrder(9), (std::vector<int>{0, 8, 4, 2, 6, 1, 3, 5, 7}));
  EXPECT_EQ(InterlacedRowOrder(3), (std::vector<int>{0, 2, 1}));
}

TEST(ContinueTest, BackdropThenImagesWithProgressEndingAtTotalRows) {
  ScreenSpec screen = ScreenOf(300, 500, 8);
  screen.backgroundIndex = 6;
  const std::vector<ImageSpec> images = {ImageAt(10, 20, 50, 40, 4, 1), ImageAt(100, 300, 150, 60, 4, 2).Interlaced()};
  StepRead read(BuildGif(screen, images));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  const int32_t total = read.info().totalRows;
  ASSERT_EQ(total, 500 + 40 + 60);
  const std::vector<Band> bands = ContinueAll(read);
  ASSERT_TRUE(bands.back().ended);
  // 65536 / 300 = 218 rows per band: backdrop bands 0-218 (begin), 218-436, 436-500.
  EXPECT_EQ(bands[0].top, 218);
  EXPECT_EQ(bands[0].bottom, 436);
  EXPECT_EQ(bands[1].top, 436);
  EXPECT_EQ(bands[1].bottom, 500);
  EXPECT_EQ(bands[2].top, 20);  // the call that ends the backdrop delivers the first image
  EXPECT_EQ(bands[2].left, 10);
  // Begin paints the first band without a report; each later backdrop band
  // is reported, and so is the call whose band is empty, which ends the
  // backdrop; then one report per image row.
  std::vector<std::pair<int32_t, int32_t>> want = {{436, total}, {500, total}, {500, total}};
  for (int32_t row = 501; row <= total; ++row) want.emplace_back(row, total);
  EXPECT_EQ(read.progress, want);
  read.Call(SEL_READ_END);
}

TEST(ContinueTest, CancelChangesNothingAndTheReadResumes) {
  const ScreenSpec screen = ScreenOf(20, 30);
  const std::vector<ImageSpec> images = {ImageAt(0, 0, 20, 10, 4, 1), ImageAt(0, 10, 20, 20, 4, 2)};
  std::vector<uint8_t> bytes;
  {
    GifBuilder gif;
    gif.Header().Screen(screen).Image(images[0]).Comment("between").Comment("images");
    bytes = gif.Image(images[1]).Trailer().bytes();
  }
  // Cancel at each cancel check in turn; every read must still end whole.
  for (int cancelAt = 0; cancelAt < 8; ++cancelAt) {
    testhost::DocumentOptions options;
    options.memory.relocate = true;
    StepRead read(bytes, options);
    ASSERT_EQ(read.PrepareAndBegin(), 0);
    read.cancelAfter = cancelAt;
    bool cancelled = false;
    std::vector<int> rows;
    for (int call = 0; call < 100 && read.block().bandData != nullptr; ++call) {
      const HostBlock before = read.block();
      const int16_t result = read.Call(SEL_READ_CONTINUE);
      if (result == RESULT_CANCELLED) {
        ASSERT_FALSE(cancelled) << "cancelled twice";
        cancelled = true;
        EXPECT_EQ(read.block().bandTop, before.bandTop);
        EXPECT_EQ(read.block().bandBottom, before.bandBottom);
        read.cancelAfter = -1;
        continue;
      }
      ASSERT_EQ(result, 0);
      for (int r : read.BandRows()) rows.push_back(r);
    }
    EXPECT_TRUE(cancelled) << cancelAt;
    std::vector<int> want(30);
    for (int i = 0; i < 30; ++i) want[i] = i;
    EXPECT_EQ(rows, want) << "cancel at check " << cancelAt;
    read.Call(SEL_READ_END);
    EXPECT_TRUE(read.doc().Held().empty());
  }
}

// Image data whose end code sits alone in a last sub-block: the decoder has
// every pixel before it needs that block.
std::vector<uint8_t> EndCodeInOwnSubBlock(const ImageSpec& image) {
  std::vector<Code> codes = LzwCodes(image.pixels, 2);
  const Code end = codes.back();
  codes.pop_back();
  auto blocks = SplitSubBlocks(PackCodes(codes));
  blocks.push_back(PackCodes({end}));
  GifBuilder gif;
  gif.ImageDescriptor(image).CodeSize(2).SubBlocks(blocks);
  return gif.bytes();
}

TEST(ContinueTest, UnreadSubBlocksDoNotHideLaterImages) {
  const ScreenSpec screen = ScreenOf(12, 12);
  const std::vector<ImageSpec> images = {ImageAt(0, 0, 12, 6, 4, 1), ImageAt(0, 6, 12, 6, 4, 2),
                                         ImageAt(3, 3, 4, 4, 4, 3)};
  GifBuilder gif;
  gif.Header().Screen(screen).Bytes(EndCodeInOwnSubBlock(images[0]));
  // Sub-blocks after the end code: 0x2C and 0x21 would pass for introducers.
  std::vector<Code> codes = LzwCodes(images[1].pixels, 2);
  auto blocks = SplitSubBlocks(PackCodes(codes));
  blocks.push_back({0x2C, 0x21, 0x3B});
  blocks.push_back({0x2C});
  gif.ImageDescriptor(images[1]).CodeSize(2).SubBlocks(blocks);
  gif.Image(images[2]).Trailer();
  const WholeRead run = ReadWhole(gif.bytes());
  ASSERT_EQ(run.outcome.result, 0);
  ExpectCanvas(run.outcome.canvas, Compose(screen, images));
  EXPECT_TRUE(run.held.empty());
}

TEST(ContinueTest, StrayTerminatorsBetweenBlocksAreIgnored) {
  const ScreenSpec screen = ScreenOf(6, 6);
  const std::vector<ImageSpec> images = {ImageAt(0, 0, 6, 3, 4, 1), ImageAt(0, 3, 6, 3, 4, 2)};
  GifBuilder gif;
  gif.Header().Screen(screen).Byte(0).Image(images[0]).Byte(0).Byte(0).Image(images[1]).Byte(0).Trailer();
  const WholeRead run = ReadWhole(gif.bytes());
  ASSERT_EQ(run.outcome.result, 0);
  ExpectCanvas(run.outcome.canvas, Compose(screen, images));
}

TEST(ContinueTest, BadCodeReportsMinusOneWhenTheImageCompletes) {
  // Root bits 2: clear 4, end 5, first free code 6. After the first code,
  // code 7 is beyond the table.
  ImageSpec image = ImageAt(0, 0, 3, 2);
  GifBuilder gif;
  gif.Header().Screen(ScreenOf(3, 2)).ImageDescriptor(image).CodeSize(2);
  gif.SubBlocks({PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}})});
  image.pixels = Pattern(3, 2, 4, 9);
  gif.Image(ImageAt(0, 0, 3, 2, 4, 9)).Trailer();
  StepRead read(gif.bytes());
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  std::vector<Band> bands = ContinueAll(read);
  ASSERT_EQ(bands.back().result, ERR_BAD_CODE);
  EXPECT_EQ(bands.back().top, bands.back().bottom);  // reported by the completing call
  // The read goes on correctly after -1: the second image arrives whole.
  bands = ContinueAll(read);
  ASSERT_EQ(bands.back().result, 0);
  EXPECT_TRUE(bands.back().ended);
  read.Call(SEL_READ_END);
  EXPECT_TRUE(read.doc().Held().empty());

  driver::ReadOptions salvage;
  salvage.salvage = true;
  const WholeRead run = ReadWhole(gif.bytes(), true, 0x0F, salvage);
  ASSERT_EQ(run.outcome.damage, std::vector<int16_t>{ERR_BAD_CODE});
  ExpectCanvas(run.outcome.canvas, Compose(ScreenOf(3, 2), {image}));
}

// The pixels of a list of codes, decoded plainly (a dictionary of strings),
// up to the end code or the end of the list.
std::vector<uint8_t> DecodeCodes(const std::vector<Code>& codes, int root) {
  const int clear = 1 << root;
  std::vector<std::vector<uint8_t>> strings;
  auto reset = [&] {
    strings.assign(static_cast<size_t>(clear) + 2, {});
    for (int k = 0; k < clear; ++k) strings[k] = {static_cast<uint8_t>(k)};
  };
  reset();
  std::vector<uint8_t> pixels;
  int prev = -1;
  for (const Code& c : codes) {
    if (c.value == clear) {
      reset();
      prev = -1;
      continue;
    }
    if (c.value == clear + 1) break;
    std::vector<uint8_t> string = c.value < strings.size() ? strings[c.value] : strings[prev];
    if (c.value >= strings.size()) string.push_back(string[0]);
    if (prev >= 0 && strings.size() < 4096) {
      strings.push_back(strings[prev]);
      strings.back().push_back(string[0]);
    }
    pixels.insert(pixels.end(), string.begin(), string.end());
    prev = c.value;
  }
  return pixels;
}

// Data that runs out inside an image, two ways: at a zero-length terminator
// (which the code reader then has consumed), and in a sub-block too short for
// the code it starts (the terminator still ahead).
TEST(ContinueTest, DataRunningOutEndsTheImageAndLaterImagesStillArrive) {
  const ScreenSpec screen = ScreenOf(64, 64);
  ImageSpec first = ImageAt(0, 0, 64, 64);
  for (size_t i = 0; i < first.pixels.size(); ++i) first.pixels[i] = static_cast<uint8_t>((i * i / 7 + i / 64) % 4);
  const ImageSpec second = ImageAt(4, 4, 8, 8, 4, 2);
  const std::vector<Code> codes = LzwCodes(first.pixels, 2);
  // A cut at a code boundary that ends on a whole byte, where codes are 9+ bits.
  size_t cut = 0, bits = 0;
  for (size_t k = 0; k + 2 < codes.size(); bits += codes[k].width, ++k) {
    if (codes[k].width >= 9 && bits % 8 == 0) {
      cut = k;
      break;
    }
  }
  ASSERT_GT(cut, 0u) << "pattern too simple for the cut";
  const std::vector<uint8_t> packed = PackCodes(std::vector<Code>(codes.begin(), codes.begin() + cut));
  std::vector<std::vector<uint8_t>> atTerminator = SplitSubBlocks(packed, 50);
  std::vector<std::vector<uint8_t>> shortBlock = SplitSubBlocks(packed);
  shortBlock.push_back({0x01});  // 8 bits where the next code needs 9 or more
  for (const auto& blocks : {atTerminator, shortBlock}) {
    GifBuilder gif;
    gif.Header().Screen(screen).ImageDescriptor(first).CodeSize(2).SubBlocks(blocks);
    gif.Image(second).Trailer();
    driver::ReadOptions salvage;
    salvage.salvage = true;
    const WholeRead run = ReadWhole(gif.bytes(), true, 0x0F, salvage);
    ASSERT_EQ(run.outcome.damage, std::vector<int16_t>{ERR_BAD_GIF});
    EXPECT_EQ(run.outcome.result, 0);
    EXPECT_TRUE(run.held.empty());
    // The first image's pixels up to the cut, then index 0; the second lies
    // over it intact.
    const driver::Canvas& canvas = run.outcome.canvas;
    ASSERT_EQ(canvas.pixels.size(), 64u * 64u);
    std::vector<uint8_t> want = DecodeCodes(std::vector<Code>(codes.begin(), codes.begin() + cut), 2);
    ASSERT_GT(want.size(), 64u);
    ASSERT_LT(want.size(), 64u * 64u - 64u);
    ASSERT_TRUE(std::equal(want.begin(), want.end(), first.pixels.begin()));
    want.resize(64 * 64, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) want[(y + 4) * 64 + x + 4] = second.pixels[y * 8 + x];
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(canvas.pixels[i], want[i]) << "x " << i % 64 << " y " << i / 64;
    const WholeRead strict = ReadWhole(gif.bytes());
    EXPECT_EQ(strict.outcome.result, ERR_BAD_GIF);
    EXPECT_TRUE(strict.held.empty());
  }
}

// --- with an info block handed back from another file ---

// Reads `first` to the end, then begins `second` with the info block it left.
struct HandedBack {
  explicit HandedBack(const std::vector<uint8_t>& first) : read(first, Relocating()) {
    EXPECT_EQ(read.PrepareAndBegin(), 0);
    ContinueAll(read);
    read.Call(SEL_READ_END);
  }
  static testhost::DocumentOptions Relocating() {
    testhost::DocumentOptions options;
    options.memory.relocate = true;
    return options;
  }
  StepRead read;
};

TEST(HandedBackTest, LargerImagesThanTheCanvasStayInsideTheBand) {
  // The info block says 4 x 4; the file holds 64 x 40 images, one interlaced.
  // Each row keeps the 4 pixels the band holds and decodes past the rest,
  // so the canvas shows the images' top left corners, each where it lies.
  const std::vector<ImageSpec> images = {ImageAt(0, 0, 64, 40, 4, 1), ImageAt(2, 1, 60, 30, 4, 2).Interlaced()};
  HandedBack handed(BuildGif(ScreenOf(4, 4), {ImageAt(0, 0, 4, 4)}));
  const std::vector<uint8_t> bytes = BuildGif(ScreenOf(64, 40), images);
  handed.read.SwapFile(bytes);
  ASSERT_EQ(handed.read.PrepareAndBegin(), 0);
  EXPECT_EQ(handed.read.block().columnCount, 4);
  const std::vector<Band> bands = ContinueAll(handed.read);
  EXPECT_EQ(bands.back().result, 0);
  EXPECT_TRUE(bands.back().ended);
  handed.read.Call(SEL_READ_END);
  EXPECT_TRUE(handed.read.doc().Held().empty());

  // The same through the host, which copies each band into its 4 x 4 canvas.
  std::vector<uint8_t> want(16, 0);
  for (const ImageSpec& image : images)
    for (int y = image.top; y < 4; ++y)
      for (int x = image.left; x < 4; ++x)
        want[y * 4 + x] = image.pixels[(y - image.top) * image.width + (x - image.left)];
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  const driver::ReadOutcome read = driver::ReadGif(handed.read.doc(), *file);
  ASSERT_EQ(read.result, 0);
  EXPECT_EQ(read.canvas.pixels, want);
}

// Every transfer of a read goes to the file its begin validated, as every
// seek does: a host that hands a continue another reference does not move
// the read, nor does the module touch that file.
TEST(ContinueTest, ReadsStayOnTheFileTheBeginValidated) {
  const ImageSpec first = ImageAt(0, 0, 9, 6).Striped(4, 3, 2);
  const ImageSpec second = ImageAt(2, 1, 5, 4).Striped(4, 1, 1).WithLocal(GradientTable(4, 2));
  const std::vector<uint8_t> bytes = BuildGif(ScreenOf(9, 6, 4, 2, 0), {first, second});
  auto deliver = [&](const driver::FileRef* other, std::vector<uint8_t>* bands) {
    StepRead read(bytes);
    EXPECT_EQ(read.PrepareAndBegin(), 0);
    if (other != nullptr) read.block().fileRef = other->ref();
    for (int call = 0; call < 100 && read.block().bandData != nullptr; ++call) {
      ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
      const HostBlock& b = read.block();
      if (b.bandData == nullptr) break;
      const int rows = b.bandBottom - b.bandTop;
      bands->insert(bands->end(), b.bandData, b.bandData + (rows > 0 ? rows : 0) * b.rowStride);
    }
    EXPECT_EQ(read.block().bandData, nullptr);
    read.Call(SEL_READ_END);
  };
  std::vector<uint8_t> clean;
  deliver(nullptr, &clean);
  ASSERT_FALSE(clean.empty());

  const std::vector<uint8_t> otherBytes = BuildGif(ScreenOf(9, 6, 4, 2, 0), {ImageAt(0, 0, 9, 6)});
  auto other = driver::FileRef::FromBytes(otherBytes.data(), otherBytes.size());
  std::vector<uint8_t> moved;
  deliver(other.get(), &moved);
  EXPECT_EQ(moved, clean);
  const testhost::FileCalls calls = testhost::CallsOf(*other);
  EXPECT_EQ(calls.reads + calls.writes + calls.seeks, 0);
}

// Image data that stops where the file does: the code reader's length read
// fails with -19, and the call that meets it reports -30501 in its place, as
// for any data running out inside an image.
TEST(HandedBackTest, DataEndingWithTheFileIsBadGifNotAReadFailure) {
  HandedBack handed(BuildGif(ScreenOf(8, 8), {ImageAt(0, 0, 8, 8)}));
  const ImageSpec image = ImageAt(0, 0, 8, 8, 4, 3);
  const std::vector<std::vector<uint8_t>> blocks = SplitSubBlocks(PackCodes(LzwCodes(image.pixels, 2)), 4);
  ASSERT_GT(blocks.size(), 2u);
  GifBuilder gif;
  gif.Header().Screen(ScreenOf(8, 8)).ImageDescriptor(image).CodeSize(2).SubBlocks({blocks[0], blocks[1]}, false);
  handed.read.SwapFile(gif.bytes());
  ASSERT_EQ(handed.read.PrepareAndBegin(), 0);
  const std::vector<Band> bands = ContinueAll(handed.read);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].result, ERR_BAD_GIF);
  handed.read.Call(SEL_READ_END);
  EXPECT_TRUE(handed.read.doc().Held().empty());
}

struct HandedBackCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int16_t result;  // of the call that ends the read
};

std::vector<HandedBackCase> HandedBackCases() {
  const ScreenSpec screen = ScreenOf(8, 8);
  std::vector<HandedBackCase> cases;
  {
    GifBuilder gif;
    gif.Header().Screen(screen).Image(ImageAt(0, 0, 8, 8));
    cases.push_back({"MissingTrailer", gif.bytes(), ERR_READ});
  }
  {
    GifBuilder gif;
    gif.Header().Screen(screen).Image(ImageAt(0, 0, 8, 8)).Byte(0x99).Image(ImageAt(0, 0, 8, 8, 4, 1));
    cases.push_back({"UnknownByteEndsQuietly", gif.Trailer().bytes(), 0});
  }
  {
    GifBuilder gif;
    gif.Header().Screen(screen).RawImageDescriptor(0, 0, 8, 8, 0).CodeSize(12).SubBlocks({{0, 0}});
    cases.push_back({"CodeSizeTwelve", gif.Trailer().bytes(), ERR_BAD_GIF});
  }
  {
    GifBuilder gif;
    gif.Header().Screen(screen).RawImageDescriptor(32760, 0, 8, 1, 0).CodeSize(2).SubBlocks({{0x44, 0x01}});
    cases.push_back({"RightEdgePast32767", gif.Trailer().bytes(), ERR_BAD_GIF});
  }
  {
    GifBuilder gif;
    gif.Header().Screen(screen).RawImageDescriptor(0, 32767, 1, 1, 0x40).CodeSize(2).SubBlocks({{0x44, 0x01}});
    cases.push_back({"InterlacedBottomPast32767", gif.Trailer().bytes(), ERR_BAD_GIF});
  }
  {
    // Interlaced rows near the 16-bit limit must not wrap round.
    GifBuilder gif;
    ImageSpec image = ImageAt(0, 32760, 2, 7, 4, 3).Interlaced();
    gif.Header().Screen(screen).Image(image);
    cases.push_back({"InterlacedNearTheLimit", gif.Trailer().bytes(), 0});
  }
  return cases;
}

class HandedBackEndTest : public testing::TestWithParam<HandedBackCase> {};

TEST_P(HandedBackEndTest, SearchEndsTheReadWithItsCode) {
  HandedBack handed(BuildGif(ScreenOf(8, 8), {ImageAt(0, 0, 8, 8)}));
  handed.read.SwapFile(GetParam().bytes);
  ASSERT_EQ(handed.read.PrepareAndBegin(), 0);
  std::vector<Band> bands = ContinueAll(handed.read);
  EXPECT_EQ(bands.back().result, GetParam().result);
  if (GetParam().result == ERR_BAD_GIF) {
    // A refused image ends the read, so a host that goes on after -30501 stops.
    EXPECT_TRUE(bands.back().ended);
    EXPECT_EQ(handed.read.Call(SEL_READ_CONTINUE), 0);
    EXPECT_EQ(handed.read.block().bandData, nullptr);
  }
  if (GetParam().result == 0) {
    EXPECT_TRUE(bands.back().ended);
  }
  handed.read.Call(SEL_READ_END);
  EXPECT_TRUE(handed.read.doc().Held().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, HandedBackEndTest, testing::ValuesIn(HandedBackCases()),
                         [](const testing::TestParamInfo<HandedBackCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zerov::test
