// Whole reads through the driver, every block moved between calls: the
// canvas equals the one composed from the fixture's own specs, and the read
// survives every failure a host or file can inject.
#include <gtest/gtest.h>

#include <random>

#include "entry/entry.h"
#include "read_harness.h"
#include "support/reference.h"
#include "test_host.h"

namespace zerov::test {
namespace {

struct CompositeCase {
  const char* name;
  ScreenSpec screen;
  std::vector<ImageSpec> images;
};

std::vector<CompositeCase> CompositeCases() {
  return {
      {"SingleCovering", ScreenOf(33, 17, 16, 0, 5), {ImageAt(0, 0, 33, 17, 16, 1)}},
      {"ImagesOverBackdrop", ScreenOf(40, 30, 16, 9, 5),
       {ImageAt(3, 4, 10, 10, 16, 1), ImageAt(20, 5, 15, 20, 16, 2).Interlaced()}},
      {"OneLocalTableIndexed", ScreenOf(20, 20, 0), {ImageAt(0, 0, 20, 20, 8, 1).WithLocal(GradientTable(8, 2))}},
      {"TwoLocalTablesRgb", ScreenOf(20, 20, 0),
       {ImageAt(0, 0, 20, 10, 8, 1).WithLocal(GradientTable(8, 2)),
        ImageAt(0, 10, 20, 10, 4, 2).WithLocal(GradientTable(4, 3)).Interlaced()}},
      // Without a global table the image after a local one keeps its colours.
      {"NoTableAfterLocalKeepsIt", ScreenOf(20, 20, 0),
       {ImageAt(0, 0, 20, 10, 8, 1).WithLocal(GradientTable(8, 2)),
        ImageAt(0, 10, 20, 10, 4, 2).WithLocal(GradientTable(4, 3)), ImageAt(5, 5, 10, 10, 16, 3)}},
      {"LocalAndGlobalRgb", ScreenOf(24, 24, 16, 3, 5),
       {ImageAt(0, 0, 24, 12, 16, 1), ImageAt(2, 12, 20, 12, 256, 2).WithLocal(GradientTable(256, 4))}},
      // The image after one with a local table takes the global table again.
      {"GlobalAgainAfterALocalTable", ScreenOf(24, 24, 16, 3, 5),
       {ImageAt(0, 0, 24, 12, 16, 1).WithLocal(GradientTable(16, 6)), ImageAt(2, 12, 20, 12, 16, 2)}},
      // Past the right and bottom edges: clipped, the screen grown or kept.
      {"PastTheEdges", ScreenOf(30, 30, 16, 1, 5), {ImageAt(0, 0, 30, 30, 16, 1), ImageAt(20, 25, 20, 10, 16, 2)}},
      {"GrowsTheScreen", ScreenOf(10, 10, 16, 2, 5), {ImageAt(4, 0, 25, 12, 16, 1), ImageAt(0, 0, 5, 5, 16, 2)}},
      // Two-byte sub-blocks: every code of 9 or more bits straddles one.
      {"TinySubBlocks", ScreenOf(50, 9, 16, 0, 5), {ImageAt(0, 0, 50, 9, 16, 4).Interlaced().WithSubBlocks(2)}},
      {"WideEightBit", ScreenOf(700, 130, 256, 0, 5), {ImageAt(0, 0, 700, 130, 16, 6)}},
      // RGB rows longer than the 1024 indices taken at a time, of no multiple
      // of 4 pixels, and images 1 to 5 pixels wide, over the backdrop.
      {"RgbRowsOfEveryRemainder", ScreenOf(1031, 14, 0),
       {ImageAt(0, 0, 1031, 7, 256, 7).WithLocal(GradientTable(256, 5)),
        ImageAt(0, 7, 1030, 7, 256, 8).WithLocal(GradientTable(256, 9)).Interlaced(),
        ImageAt(1025, 1, 1, 3, 4, 9).WithLocal(GradientTable(4, 2)),
        ImageAt(3, 8, 2, 6, 8, 10).WithLocal(GradientTable(8, 3)),
        ImageAt(9, 2, 3, 5, 16, 11).WithLocal(GradientTable(16, 4)),
        ImageAt(20, 3, 5, 9, 32, 12).WithLocal(GradientTable(32, 6))}},
  };
}

class CompositeTest : public testing::TestWithParam<CompositeCase> {};

void ExpectEqualCanvas(const driver::Canvas& canvas, const ExpectedCanvas& want) {
  ASSERT_EQ(canvas.mode, want.rgb ? MODE_RGB : MODE_INDEXED);
  ASSERT_EQ(canvas.width, want.width);
  ASSERT_EQ(canvas.height, want.height);
  ASSERT_EQ(canvas.pixels.size(), want.pixels.size());
  const int channels = want.rgb ? 3 : 1;
  for (size_t i = 0; i < want.pixels.size(); ++i) {
    const size_t pixel = i / channels;
    ASSERT_EQ(canvas.pixels[i], want.pixels[i]) << "x " << pixel % want.width << " y " << pixel / want.width;
  }
  if (!want.rgb) {
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(canvas.palette[c][i], want.palette[c][i]) << c << " " << i;
  }
}

TEST_P(CompositeTest, CanvasEqualsTheComposedImages) {
  const CompositeCase& c = GetParam();
  const std::vector<uint8_t> bytes = BuildGif(c.screen, c.images);
  for (bool relocate : {true, false}) {
    const WholeRead run = ReadWhole(bytes, relocate);
    ASSERT_EQ(run.outcome.result, 0) << driver::ResultText(run.outcome.result);
    ExpectEqualCanvas(run.outcome.canvas, Compose(c.screen, c.images));
    EXPECT_TRUE(run.held.empty());
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.back().first, run.progress.back().second);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CompositeTest, testing::ValuesIn(CompositeCases()),
                         [](const testing::TestParamInfo<CompositeCase>& info) {
                           return std::string(info.param.name);
                         });

// Legal sub-block layouts: GIF allows any length from 1 to 255, and a code
// may cross any number of sub-blocks. Random images (progressive and
// interlaced, code sizes 1 to 8) in random layouts of 1- to 4-byte
// sub-blocks, some mixed with full ones, some with the end code alone in a
// last sub-block the decoder never needs: every file reads whole, equal to
// its own images and to what giflib decodes, and the search after each image
// still finds the next one.
std::vector<std::vector<uint8_t>> RandomLayout(const std::vector<uint8_t>& bytes, std::mt19937& rng) {
  const int style = static_cast<int>(rng() % 3);
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t at = 0; at < bytes.size();) {
    size_t size = 1 + rng() % 4;
    if (style == 0) size = 1;
    if (style == 2 && rng() % 3 == 0) size = 255;
    size = std::min(size, bytes.size() - at);
    blocks.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
    at += size;
  }
  return blocks;
}

// The pixels in the order the file stores them.
std::vector<uint8_t> StoredOrder(const ImageSpec& image) {
  if (!image.interlaced) return image.pixels;
  std::vector<uint8_t> stored;
  for (int row : InterlacedRowOrder(image.height)) {
    const auto begin = image.pixels.begin() + static_cast<long>(row) * image.width;
    stored.insert(stored.end(), begin, begin + image.width);
  }
  return stored;
}

TEST(SubBlockLayoutTest, RandomLayoutsReadLikeTheirImagesAndLikeGiflib) {
  std::mt19937 rng(10);
  for (int round = 0; round < 150; ++round) {
    ScreenSpec screen = ScreenOf(static_cast<uint16_t>(8 + rng() % 40), static_cast<uint16_t>(4 + rng() % 30), 256,
                                 static_cast<uint8_t>(rng() % 8), 5);
    std::vector<ImageSpec> images;
    GifBuilder gif;
    gif.Header().Screen(screen);
    const int count = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < count; ++i) {
      const int codeSize = 1 + static_cast<int>(rng() % 8);
      ImageSpec image;
      image.width = static_cast<uint16_t>(1 + rng() % screen.width);
      image.height = static_cast<uint16_t>(1 + rng() % screen.height);
      image.left = static_cast<uint16_t>(rng() % (screen.width - image.width + 1));
      image.top = static_cast<uint16_t>(rng() % (screen.height - image.height + 1));
      image.interlaced = rng() % 4 == 0;
      image.pixels.resize(size_t{image.width} * image.height);
      // Runs as well as noise, so that long strings and table resets occur.
      uint8_t value = 0;
      for (uint8_t& p : image.pixels) {
        if (rng() % 3 == 0) value = static_cast<uint8_t>(rng() % (1u << codeSize));
        p = value;
      }
      std::vector<Code> codes = LzwCodes(StoredOrder(image), codeSize);
      const Code end = codes.back();
      const bool endAlone = rng() % 4 == 0;
      if (endAlone) codes.pop_back();
      std::vector<std::vector<uint8_t>> blocks = RandomLayout(PackCodes(codes), rng);
      if (endAlone) blocks.push_back(PackCodes({end}));
      gif.ImageDescriptor(image).CodeSize(static_cast<uint8_t>(codeSize)).SubBlocks(blocks);
      if (rng() % 2 == 0) gif.Comment("between");
      images.push_back(image);
    }
    const std::vector<uint8_t> bytes = gif.Trailer().bytes();
    SCOPED_TRACE("round " + std::to_string(round));
    const WholeRead run = ReadWhole(bytes, round % 2 == 0);
    ASSERT_EQ(run.outcome.result, 0) << driver::ResultText(run.outcome.result);
    EXPECT_TRUE(run.held.empty());
    ExpectEqualCanvas(run.outcome.canvas, Compose(screen, images));
    if (HaveReferenceDecoder()) {
      const ReferenceCanvas ref = BuildReference(bytes);
      ASSERT_TRUE(ref.decoded) << ref.error;
      EXPECT_EQ(run.outcome.canvas.pixels, ref.pixels);
    }
  }
}

bool IsDocumentedResult(int16_t result) {
  switch (result) {
    case RESULT_OK:
    case RESULT_CANCELLED:
    case ERR_BAD_CODE:
    case ERR_READ:
    case ERR_SEEK:
    case ERR_NO_MEMORY:
    case ERR_UNSUPPORTED:
    case ERR_BAD_GIF:
      return true;
    default:
      return false;
  }
}

// Each failure a host or file can inject, at every point in turn: the read
// ends with a documented code (or whole, when the fault missed), holding nothing.
TEST(FaultSweepTest, EveryInjectedFailureEndsCleanly) {
  const CompositeCase c = {"", ScreenOf(40, 30, 16, 9, 5),
                           {ImageAt(3, 4, 10, 10, 16, 1),
                            ImageAt(20, 5, 15, 20, 4, 2).WithLocal(GradientTable(4, 1)).Interlaced()}};
  GifBuilder gif;
  gif.Header().Screen(c.screen).Comment("x").Image(c.images[0]).Image(c.images[1]).Trailer();
  const std::vector<uint8_t> bytes = gif.bytes();
  const ExpectedCanvas want = Compose(c.screen, c.images);

  enum Kind { kShortRead, kFailSeek, kFailAlloc, kFailBuffer };
  for (Kind kind : {kShortRead, kFailSeek, kFailAlloc, kFailBuffer}) {
    int failures = 0;
    for (int at = 1; at < 400; ++at) {
      testhost::DocumentOptions options;
      options.memory.relocate = true;
      if (kind == kFailAlloc) options.memory.failAllocationAt = at;
      if (kind == kFailBuffer) options.memory.failBufferAt = at;
      auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
      testhost::FileFaults faults;
      if (kind == kShortRead) faults.shortReadAt = at;
      if (kind == kFailSeek) faults.failSeekAt = at;
      testhost::SetFaults(*file, faults);
      testhost::Document doc(&ENTRYPOINT1, options);
      const driver::ReadOutcome outcome = driver::ReadGif(doc, *file);
      ASSERT_TRUE(IsDocumentedResult(outcome.result)) << kind << " at " << at << ": " << outcome.result;
      EXPECT_TRUE(doc.Held().empty()) << kind << " at " << at;
      if (outcome.result != 0) {
        ++failures;
        continue;
      }
      // No failure may pass unseen: a read that reports success is whole.
      ExpectEqualCanvas(outcome.canvas, want);
      // Every row once: a search that lost its place would deliver images twice.
      EXPECT_EQ(outcome.canvas.rowsDelivered, 30 + 10 + 20) << kind << " at " << at;
      const bool faultPassed = kind == kShortRead   ? testhost::CallsOf(*file).reads < at
                               : kind == kFailSeek  ? testhost::CallsOf(*file).seeks < at
                               : kind == kFailAlloc ? doc.allocationCount() < at
                                                    : doc.bufferAllocationCount() < at;
      if (faultPassed) break;
    }
    EXPECT_GT(failures, 0) << "no injected fault of kind " << kind << " was reported";
  }
}

}  // namespace
}  // namespace zerov::test
