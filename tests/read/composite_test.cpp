// Whole reads through the driver, every block moved between calls: the
// canvas equals the one composed from the fixture's own specs, and the read
// survives every failure a host or file can inject.
#include <gtest/gtest.h>

#include "entry/entry.h"
#include "read_harness.h"

namespace zerov::test {
namespace {

ImageSpec Img(uint16_t left, uint16_t top, uint16_t width, uint16_t height, int seed,
              ColorTable local = {}, bool interlaced = false, size_t subBlock = 255) {
  ImageSpec image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  image.localTable = std::move(local);
  image.interlaced = interlaced;
  image.subBlockSize = subBlock;
  const int colors = image.localTable.empty() ? 16 : static_cast<int>(image.localTable.size());
  image.pixels = Pattern(width, height, colors, seed);
  return image;
}

ScreenSpec Scr(uint16_t width, uint16_t height, size_t global, uint8_t background = 0) {
  ScreenSpec screen;
  screen.width = width;
  screen.height = height;
  if (global > 0) screen.globalTable = GradientTable(global, 5);
  screen.backgroundIndex = background;
  return screen;
}

struct CompositeCase {
  const char* name;
  ScreenSpec screen;
  std::vector<ImageSpec> images;
};

std::vector<CompositeCase> CompositeCases() {
  return {
      {"SingleCovering", Scr(33, 17, 16), {Img(0, 0, 33, 17, 1)}},
      {"ImagesOverBackdrop", Scr(40, 30, 16, 9), {Img(3, 4, 10, 10, 1), Img(20, 5, 15, 20, 2, {}, true)}},
      {"OneLocalTableIndexed", Scr(20, 20, 0), {Img(0, 0, 20, 20, 1, GradientTable(8, 2))}},
      {"TwoLocalTablesRgb", Scr(20, 20, 0),
       {Img(0, 0, 20, 10, 1, GradientTable(8, 2)), Img(0, 10, 20, 10, 2, GradientTable(4, 3), true)}},
      // Without a global table the image after a local one keeps its colours.
      {"NoTableAfterLocalKeepsIt", Scr(20, 20, 0),
       {Img(0, 0, 20, 10, 1, GradientTable(8, 2)), Img(0, 10, 20, 10, 2, GradientTable(4, 3)),
        Img(5, 5, 10, 10, 3)}},
      {"LocalAndGlobalRgb", Scr(24, 24, 16, 3),
       {Img(0, 0, 24, 12, 1), Img(2, 12, 20, 12, 2, GradientTable(256, 4))}},
      // Past the right and bottom edges: clipped, the screen grown or kept.
      {"PastTheEdges", Scr(30, 30, 16, 1), {Img(0, 0, 30, 30, 1), Img(20, 25, 20, 10, 2)}},
      {"GrowsTheScreen", Scr(10, 10, 16, 2), {Img(4, 0, 25, 12, 1), Img(0, 0, 5, 5, 2)}},
      // Two-byte sub-blocks: every code of 9 or more bits straddles one.
      {"TinySubBlocks", Scr(50, 9, 16), {Img(0, 0, 50, 9, 4, {}, true, 2)}},
      {"WideEightBit", Scr(700, 130, 256), {Img(0, 0, 700, 130, 6)}},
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
  const CompositeCase c = {"", Scr(40, 30, 16, 9),
                           {Img(3, 4, 10, 10, 1), Img(20, 5, 15, 20, 2, GradientTable(4, 1), true)}};
  GifBuilder gif;
  gif.Header().Screen(c.screen).Comment("x").Image(c.images[0]).Image(c.images[1]).Trailer();
  const std::vector<uint8_t> bytes = gif.bytes();
  const ExpectedCanvas want = Compose(c.screen, c.images);

  enum Kind { kShortRead, kFailSeek, kFailAlloc, kFailBuffer };
  for (Kind kind : {kShortRead, kFailSeek, kFailAlloc, kFailBuffer}) {
    int failures = 0;
    for (int at = 1; at < 400; ++at) {
      driver::DocumentOptions options;
      options.memory.relocate = true;
      if (kind == kFailAlloc) options.memory.failAllocationAt = at;
      if (kind == kFailBuffer) options.memory.failBufferAt = at;
      auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
      driver::FileFaults faults;
      if (kind == kShortRead) faults.shortReadAt = at;
      if (kind == kFailSeek) faults.failSeekAt = at;
      file->setFaults(faults);
      driver::Document doc(&ENTRYPOINT1, options);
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
      const bool faultPassed = kind == kShortRead   ? file->calls().reads < at
                               : kind == kFailSeek  ? file->calls().seeks < at
                               : kind == kFailAlloc ? doc.allocationCount() < at
                                                    : doc.bufferAllocationCount() < at;
      if (faultPassed) break;
    }
    EXPECT_GT(failures, 0) << "no injected fault of kind " << kind << " was reported";
  }
}

}  // namespace
}  // namespace zerov::test
