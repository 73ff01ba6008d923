// The inventory taken at read-begin: what it records in the info block, and
// which files it refuses.
#include <gtest/gtest.h>

#include "entry/entry.h"
#include "read_harness.h"
#include "support/large_file.h"
#include "test_host.h"

namespace zerov::test {
namespace {

struct InventoryCase {
  const char* name;
  ScreenSpec screen;
  std::vector<ImageSpec> images;
  int width, height;
  int needsBackdrop, expandToRgb;
  int32_t totalRows;
};

class InventoryTest : public testing::TestWithParam<InventoryCase> {};

TEST_P(InventoryTest, RecordsScreenBackdropDeliveryAndRows) {
  const InventoryCase& c = GetParam();
  StepRead read(BuildGif(c.screen, c.images));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  const DocInfo& info = read.info();
  EXPECT_EQ(info.screenWidth, c.width);
  EXPECT_EQ(info.screenHeight, c.height);
  EXPECT_EQ(info.needsBackdrop, c.needsBackdrop);
  EXPECT_EQ(info.expandToRgb, c.expandToRgb);
  EXPECT_EQ(info.totalRows, c.totalRows);
  EXPECT_EQ(read.block().columnCount, c.width);
  EXPECT_EQ(read.block().rowCount, c.height);
  read.Call(SEL_READ_END);
  EXPECT_TRUE(read.doc().Held().empty());
}

const ColorTable kLocalA = GradientTable(4, 1);
const ColorTable kLocalB = GradientTable(4, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, InventoryTest,
    testing::Values(
        InventoryCase{"ExactCover", ScreenOf(16, 8), {ImageAt(0, 0, 16, 8)}, 16, 8, 0, 0, 8},
        InventoryCase{"InnerImage", ScreenOf(100, 100), {ImageAt(10, 10, 50, 50)}, 100, 100, 1, 0, 150},
        InventoryCase{"WiderImageGrowsScreen", ScreenOf(100, 100), {ImageAt(0, 0, 120, 80)}, 120, 100, 1, 0, 180},
        // The second image passes both edges but is smaller than the screen:
        // the screen keeps its size rather than shrinking to 40 x 40.
        InventoryCase{"ScreenNeverShrinks", ScreenOf(100, 100), {ImageAt(0, 0, 100, 100), ImageAt(80, 80, 40, 40)},
                      100, 100, 1, 0, 240},
        // Taken as starting at the edge, the image covers the grown screen.
        InventoryCase{"GrowthJudgedAtEdge", ScreenOf(10, 10), {ImageAt(5, 0, 30, 20)}, 30, 20, 0, 0, 20},
        InventoryCase{"LaterImageJudgedAgainstGrownScreen", ScreenOf(10, 10),
                      {ImageAt(0, 0, 20, 20), ImageAt(0, 0, 20, 20)}, 20, 20, 0, 0, 40},
        InventoryCase{"OneLocalTableNoGlobal", ScreenOf(8, 8, 0), {ImageAt(0, 0, 8, 8).WithLocal(kLocalA)},
                      8, 8, 0, 0, 8},
        InventoryCase{"TwoLocalTablesNoGlobal", ScreenOf(8, 8, 0),
                      {ImageAt(0, 0, 8, 8).WithLocal(kLocalA), ImageAt(0, 0, 8, 8).WithLocal(kLocalB)}, 8, 8, 0, 1, 16},
        InventoryCase{"LocalAndGlobalTable", ScreenOf(8, 8), {ImageAt(0, 0, 8, 8).WithLocal(kLocalA)}, 8, 8, 0, 1, 8},
        InventoryCase{"NoImage", ScreenOf(8, 8), {}, 8, 8, 0, 0, 0},
        // An image without columns is judged like any other: it grows the
        // canvas to its height, its table obliges RGB beside the global one,
        // and it leaves the canvas uncovered.
        InventoryCase{"ZeroWidthImageCountsLikeAnyOther", ScreenOf(8, 8),
                      {ImageAt(0, 0, 8, 8), ImageAt(0, 0, 0, 12).WithLocal(kLocalA)}, 8, 12, 1, 1, 32}),
    [](const testing::TestParamInfo<InventoryCase>& info) { return std::string(info.param.name); });

TEST(InventoryTest, RecordsHeaderFieldsAndOffsets) {
  ScreenSpec screen = ScreenOf(4, 4);
  screen.globalTable = GradientTable(8);
  screen.colorResolution = 5;
  screen.backgroundIndex = 3;
  screen.aspectByte = 49;
  StepRead read(BuildGif(screen, {ImageAt(0, 0, 4, 4)}));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  const DocInfo& info = read.info();
  EXPECT_EQ(info.hasGlobalTable, 1);
  EXPECT_EQ(info.colorResolution, 5);
  EXPECT_EQ(info.globalTableBits, 3);
  EXPECT_EQ(info.backgroundIndex, 3);
  EXPECT_EQ(info.aspectByte, 49);
  EXPECT_EQ(info.globalTableOffset, 13);
  EXPECT_EQ(info.firstBlockOffset, 13 + 3 * 8);
  EXPECT_EQ(info.fileSize, static_cast<int32_t>(BuildGif(screen, {ImageAt(0, 0, 4, 4)}).size()));
  read.Call(SEL_READ_END);
}

TEST(InventoryTest, SkipsExtensionsAndStrayTerminators) {
  const ImageSpec image = ImageAt(0, 0, 6, 3);
  GifBuilder gif;
  gif.Header().Screen(ScreenOf(6, 3)).Comment("a comment that is long enough to need no special care");
  gif.Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}});
  gif.Byte(0x00).GraphicControl(0, 10, 0).Image(image).Byte(0x00).Byte(0x00).Trailer();
  StepRead read(gif.bytes());
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  EXPECT_EQ(read.info().totalRows, 3);
  EXPECT_EQ(read.info().needsBackdrop, 0);
  read.Call(SEL_READ_END);
}

// Files the inventory refuses, each with what it breaks.
struct RefusedCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int16_t result;
};

std::vector<uint8_t> WithImage(const ScreenSpec& screen, const ImageSpec& image, bool trailer) {
  GifBuilder gif;
  gif.Header().Screen(screen).Image(image);
  if (trailer) gif.Trailer();
  return gif.bytes();
}

std::vector<RefusedCase> RefusedCases() {
  std::vector<RefusedCase> cases;
  cases.push_back({"FiveByteFile", GifBuilder().Header("GIF89").bytes(), ERR_BAD_GIF});
  cases.push_back({"WrongVersion", GifBuilder().Header("GIF88a").Screen(ScreenOf(2, 2)).Trailer().bytes(),
                   ERR_BAD_GIF});
  cases.push_back({"NotAGif", GifBuilder().Header("PNG...").Screen(ScreenOf(2, 2)).Trailer().bytes(),
                   ERR_BAD_GIF});
  // Complete blocks, then the file just ends.
  cases.push_back({"MissingTrailer", WithImage(ScreenOf(4, 4), ImageAt(0, 0, 4, 4), false), ERR_READ});
  cases.push_back({"ShortScreenDescriptor", GifBuilder().Header().Word(4).bytes(), ERR_READ});
  // A byte that introduces no block.
  cases.push_back({"UnknownIntroducer",
                   GifBuilder().Header().Screen(ScreenOf(2, 2)).Byte(0x99).Trailer().bytes(), ERR_BAD_GIF});
  // Code size 12 asks for 4096 roots plus clear and end: past the table.
  cases.push_back({"CodeSizeTwelve",
                   GifBuilder().Header().Screen(ScreenOf(2, 2)).RawImageDescriptor(0, 0, 2, 2, 0)
                       .CodeSize(12).SubBlocks({{0, 0}}).Trailer().bytes(),
                   ERR_BAD_GIF});
  // The right edge at 32768 would wrap a 16-bit band edge.
  cases.push_back({"ImageEdgePast32767",
                   GifBuilder().Header().Screen(ScreenOf(100, 100)).RawImageDescriptor(32700, 0, 68, 1, 0)
                       .CodeSize(2).SubBlocks({{0x44, 0x01}}).Trailer().bytes(),
                   ERR_BAD_GIF});
  cases.push_back({"ImageBottomPast32767",
                   GifBuilder().Header().Screen(ScreenOf(100, 100)).RawImageDescriptor(0, 32767, 1, 1, 0)
                       .CodeSize(2).SubBlocks({{0x44, 0x01}}).Trailer().bytes(),
                   ERR_BAD_GIF});
  // The host cannot take a canvas this wide.
  cases.push_back({"CanvasPast32767", GifBuilder().Header().Screen(ScreenOf(32768, 1)).Trailer().bytes(),
                   ERR_UNSUPPORTED});
  // Nothing to divide into bands.
  cases.push_back({"ZeroWidthCanvas", GifBuilder().Header().Screen(ScreenOf(0, 5)).Trailer().bytes(), ERR_BAD_GIF});
  cases.push_back({"ZeroHeightCanvas", GifBuilder().Header().Screen(ScreenOf(5, 0)).Trailer().bytes(), ERR_BAD_GIF});
  return cases;
}

class RefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedTest, BeginFailsWithItsCodeAndHoldsNothing) {
  StepRead read(GetParam().bytes, [] {
    testhost::DocumentOptions options;
    options.memory.relocate = true;
    return options;
  }());
  EXPECT_EQ(read.PrepareAndBegin(), GetParam().result);
  EXPECT_EQ(read.block().bandData, nullptr);
  read.Call(SEL_READ_END);
  EXPECT_TRUE(read.doc().Held().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedTest, testing::ValuesIn(RefusedCases()),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                           return std::string(info.param.name);
                         });

// Files that reach past what the host contract's 32-bit positions can
// name. A small image at the start, then zeros (stray terminators, which
// the walk passes over) up to a second image and the trailer past 2^31: the
// walk would wrap its positions there, so begin refuses the file at once,
// before reading it. One byte below the limit, with the trailer early and
// the zeros after it, still reads.
TEST(LargeFileTest, FilesPastTwoGigabytesAreRefusedAtBegin) {
  const ScreenSpec screen = ScreenOf(4, 3);
  const ImageSpec first = ImageAt(0, 0, 4, 3);
  const std::vector<uint8_t> head = BuildGif(screen, {first});  // with its trailer
  GifBuilder tail;
  tail.Image(ImageAt(0, 0, 2, 2)).Trailer();
  struct Case {
    const char* name;
    std::vector<uint8_t> head;
    int64_t tailAt;
    std::vector<uint8_t> tail;
    int16_t result;
  };
  const std::vector<uint8_t> headOnly(head.begin(), head.end() - 1);  // no trailer yet
  const Case cases[] = {
      {"image and trailer past 2^31", headOnly, (int64_t{1} << 31) + 100, tail.bytes(), ERR_UNSUPPORTED},
      {"exactly 2^31 - 1 bytes", head, INT32_MAX, {}, ERR_UNSUPPORTED},
      {"2^31 - 2 bytes", head, INT32_MAX - 1, {}, 0},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "large.gif";
    ASSERT_TRUE(WriteSparseFile(path, c.head, c.tailAt, c.tail));
    std::string error;
    auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
    ASSERT_NE(file, nullptr) << error;
    testhost::Document doc(&ENTRYPOINT1);
    const driver::ReadOutcome read = driver::ReadGif(doc, *file);
    EXPECT_EQ(read.result, c.result) << driver::ResultText(read.result);
    EXPECT_TRUE(doc.Held().empty());
    if (c.result != 0) {
      EXPECT_EQ(read.failedSelector, SEL_READ_BEGIN);
      EXPECT_LE(testhost::CallsOf(*file).reads, 1);  // nothing of the file was walked
    } else {
      EXPECT_EQ(read.canvas.pixels, first.pixels);
    }
  }
}

// Enough images of 32767 rows to pass 2^31 rows in all: the progress total
// saturates instead of wrapping negative, and the progress reports stay
// within it.
TEST(LargeFileTest, RowTotalsPastInt32Saturate) {
  GifBuilder gif;
  gif.Header().Screen(ScreenOf(1, 32767));
  const int images = 65600;
  for (int i = 0; i < images; ++i) {
    gif.RawImageDescriptor(0, 0, 1, 32767, 0).CodeSize(2).SubBlocks({{0x44, 0x01}});  // clear, 0, end
  }
  StepRead read(gif.Trailer().bytes());
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  EXPECT_EQ(read.info().totalRows, INT32_MAX);
  ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
  ASSERT_FALSE(read.progress.empty());
  EXPECT_EQ(read.progress.front(), std::make_pair(1, INT32_MAX));
  // The numerator saturates the same way (its last steps, reached directly).
  auto* state = Deref<PluginState>(reinterpret_cast<Handle>(read.doc().dataSlot()));
  state->rowsDone = INT32_MAX - 1;
  read.progress.clear();
  for (int call = 0; call < 3; ++call) ASSERT_EQ(read.Call(SEL_READ_CONTINUE), 0);
  ASSERT_EQ(read.progress.size(), 3u);
  for (const auto& report : read.progress) EXPECT_EQ(report.second, INT32_MAX);
  EXPECT_EQ(read.progress.back().first, INT32_MAX);
  read.Call(SEL_READ_END);
  EXPECT_TRUE(read.doc().Held().empty());
}

}  // namespace
}  // namespace zerov::test
