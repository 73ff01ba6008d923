// Read-begin: the delivery it chooses, the band layout, the first backdrop
// band, and how it fails.
#include <gtest/gtest.h>

#include <algorithm>

#include "entry/entry.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "read_harness.h"
#include "test_host.h"

namespace zerov::test {
namespace {

struct LayoutCase {
  const char* name;
  ScreenSpec screen;
  std::vector<ImageSpec> images;
  int16_t colorMode;
  int32_t rowStride;
  int16_t rowsPerBand;
  ReadPhase phase;
};

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, ChoosesDeliveryAndBands) {
  const LayoutCase& c = GetParam();
  StepRead read(BuildGif(c.screen, c.images));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  const HostBlock& b = read.block();
  const bool rgb = c.colorMode == MODE_RGB;
  EXPECT_EQ(b.colorMode, c.colorMode);
  EXPECT_EQ(b.planeCount, rgb ? 3 : 1);
  EXPECT_EQ(b.pixelStride, rgb ? 3 : 1);
  EXPECT_EQ(b.lastPlane, rgb ? 2 : 0);
  EXPECT_EQ(b.bitDepth, 8);
  EXPECT_EQ(b.rowStride, c.rowStride);
  const auto* state = Deref<PluginState>(reinterpret_cast<Handle>(read.doc().dataSlot()));
  EXPECT_EQ(state->rowsPerBand, c.rowsPerBand);
  EXPECT_EQ(state->read.phase, c.phase);
  EXPECT_NE(b.bandData, nullptr);
  if (c.phase == ReadPhase::kSearch) {
    EXPECT_EQ(b.bandTop, 0);
    EXPECT_EQ(b.bandBottom, 0);
    EXPECT_EQ(b.bandRight, 0);
  }
  read.Call(SEL_READ_END);
  EXPECT_EQ(read.block().bandData, nullptr);
  EXPECT_TRUE(read.doc().Held().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutTest,
    testing::Values(
        LayoutCase{"Indexed256", ScreenOf(256, 256), {ImageAt(0, 0, 256, 256)}, MODE_INDEXED, 256, 256,
                   ReadPhase::kSearch},
        // 65536 / 300 rows of RGB.
        LayoutCase{"Rgb100Wide", ScreenOf(100, 300), {ImageAt(0, 0, 100, 300).WithLocal(GradientTable(4, 3))},
                   MODE_RGB, 300, 218, ReadPhase::kSearch},
        // Quotients 65536 and 32768 do not fit in 16 bits: one row per band.
        LayoutCase{"OneByteRows", ScreenOf(1, 5), {ImageAt(0, 0, 1, 5)}, MODE_INDEXED, 1, 1, ReadPhase::kSearch},
        LayoutCase{"TwoByteRows", ScreenOf(2, 2), {ImageAt(0, 0, 2, 2)}, MODE_INDEXED, 2, 1, ReadPhase::kSearch},
        // Never more rows than the screen has.
        LayoutCase{"ShortScreen", ScreenOf(40, 3), {ImageAt(0, 0, 40, 3)}, MODE_INDEXED, 40, 3, ReadPhase::kSearch},
        // Rows longer than the whole buffer still get one row.
        LayoutCase{"RowOver64K", ScreenOf(30000, 1), {ImageAt(0, 0, 10, 1).WithLocal(GradientTable(2, 1))},
                   MODE_RGB, 90000, 1, ReadPhase::kBackdrop}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(BeginTest, FirstBackdropBandHoldsTheBackgroundIndex) {
  ScreenSpec screen = ScreenOf(256, 256, 8);
  screen.backgroundIndex = 5;
  StepRead read(BuildGif(screen, {ImageAt(0, 0, 256, 200)}));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  const HostBlock& b = read.block();
  EXPECT_EQ(b.bandTop, 0);
  EXPECT_EQ(b.bandLeft, 0);
  EXPECT_EQ(b.bandBottom, 256);
  EXPECT_EQ(b.bandRight, 256);
  ASSERT_NE(b.bandData, nullptr);
  EXPECT_TRUE(std::all_of(b.bandData, b.bandData + 65536, [](uint8_t v) { return v == 5; }));
  read.Call(SEL_READ_END);
}

TEST(BeginTest, RgbBackdropTakesTheBackgroundColour) {
  ScreenSpec screen = ScreenOf(10, 10, 4);
  screen.backgroundIndex = 2;
  StepRead read(BuildGif(screen, {ImageAt(2, 2, 4, 4).WithLocal(GradientTable(4, 7))}));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  const HostBlock& b = read.block();
  ASSERT_EQ(b.colorMode, MODE_RGB);
  const Rgb bg = screen.globalTable[2];
  for (int p = 0; p < 10 * 10; ++p) {
    ASSERT_EQ(b.bandData[p * 3], bg.r);
    ASSERT_EQ(b.bandData[p * 3 + 1], bg.g);
    ASSERT_EQ(b.bandData[p * 3 + 2], bg.b);
  }
  read.Call(SEL_READ_END);
}

TEST(BeginTest, LoadsTheGlobalPaletteBlackBeyondTheTable) {
  ScreenSpec screen = ScreenOf(4, 4, 8);
  StepRead read(BuildGif(screen, {ImageAt(0, 0, 4, 4)}));
  std::fill(std::begin(read.block().paletteRed), std::end(read.block().paletteRed), 0x77);
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  for (int i = 0; i < 256; ++i) {
    const Rgb want = i < 8 ? screen.globalTable[i] : Rgb{};
    ASSERT_EQ(read.block().paletteRed[i], want.r) << i;
    ASSERT_EQ(read.block().paletteGreen[i], want.g) << i;
    ASSERT_EQ(read.block().paletteBlue[i], want.b) << i;
  }
  read.Call(SEL_READ_END);
}

TEST(BeginTest, ResolutionFollowsTheAspectByte) {
  struct Case {
    uint8_t aspect;
    int32_t horizontal, vertical;
  };
  for (const Case& c : {Case{49, 0x00480000, 0x00480000}, Case{0, 1234, 5678},
                        Case{113, 0x00480000, (113 * 9 + 135) << 13}}) {
    ScreenSpec screen = ScreenOf(4, 4);
    screen.aspectByte = c.aspect;
    StepRead read(BuildGif(screen, {ImageAt(0, 0, 4, 4)}));
    read.block().horizontalDpi = 1234;
    read.block().verticalDpi = 5678;
    ASSERT_EQ(read.PrepareAndBegin(), 0);
    EXPECT_EQ(read.block().horizontalDpi, c.horizontal) << int(c.aspect);
    EXPECT_EQ(read.block().verticalDpi, c.vertical) << int(c.aspect);
    read.Call(SEL_READ_END);
  }
}

// The sizes of the handles the module holds besides the state and info blocks.
std::vector<int64_t> HeldHandleSizes(const driver::Document& doc) {
  std::vector<int64_t> sizes;
  for (const driver::HeldBlock& block : doc.Held()) {
    if (block.kind == driver::HeldBlock::Kind::kHandle) sizes.push_back(block.size);
  }
  return sizes;
}

const std::vector<int64_t> kCodecHandles = {static_cast<int64_t>(sizeof(LzwCodec)),
                                            kLzwTableSize * static_cast<int64_t>(sizeof(LzwEntry))};

// A clean begin takes, after the state block (allocation 1): 2 the info
// block, 3 the file buffer, 4 the codec record, 5 its string table. The
// failure tables below name allocations by these numbers.
TEST(BeginTest, TakesInfoBlockFileBufferAndCodecInThatOrder) {
  StepRead read(BuildGif(ScreenOf(2, 2), {ImageAt(0, 0, 2, 2)}));
  ASSERT_EQ(read.PrepareAndBegin(), 0);
  EXPECT_EQ(read.doc().allocationCount(), 5);
  std::vector<std::pair<int, int64_t>> handles;
  for (const driver::HeldBlock& block : read.doc().Held()) {
    if (block.kind == driver::HeldBlock::Kind::kHandle) handles.emplace_back(block.serial, block.size);
  }
  EXPECT_EQ(handles, (std::vector<std::pair<int, int64_t>>{
                         {3, FileBufferRecordBytes(kReadFileBufferBytes)}, {4, kCodecHandles[0]}, {5, kCodecHandles[1]}}));
  read.Call(SEL_READ_END);
  EXPECT_TRUE(read.doc().Held().empty());
}

// A host that keeps free only what prepare asks for must see begin succeed:
// the request is every handle begin takes, the info block included unless
// the host hands one back.
TEST(BeginTest, PrepareAsksForEveryHandleBeginTakes) {
  StepRead read(BuildGif(ScreenOf(2, 2), {ImageAt(0, 0, 2, 2)}));
  read.block().bandData = reinterpret_cast<uint8_t*>(&read);
  for (bool handedBack : {false, true}) {
    SCOPED_TRACE(handedBack ? "info block handed back" : "no info block");
    ASSERT_EQ(read.Call(SEL_READ_PREPARE), 0);
    EXPECT_EQ(read.block().bandData, nullptr);
    const int32_t asked = read.block().memoryRequest;
    const int before = read.doc().allocationCount();
    ASSERT_EQ(read.Call(SEL_READ_BEGIN), 0);
    int64_t taken = handedBack ? 0 : static_cast<int64_t>(sizeof(DocInfo));  // Held() leaves it out
    for (int64_t size : HeldHandleSizes(read.doc())) taken += size;
    EXPECT_EQ(read.doc().allocationCount() - before, handedBack ? 3 : 4);
    EXPECT_EQ(asked, taken);
    read.Call(SEL_READ_END);
  }
}

// Failures at begin leave no band and nothing held but what read-end
// releases (the codec, when it was made); after end, nothing at all.
struct BeginFailure {
  const char* name;
  std::vector<uint8_t> bytes;
  testhost::DocumentOptions options;
  int16_t result;
  std::vector<int64_t> heldAfterBegin;  // handle sizes
};

std::vector<BeginFailure> BeginFailures() {
  const auto rgbFile = BuildGif(ScreenOf(8, 8), {ImageAt(0, 0, 8, 8).WithLocal(GradientTable(4, 1))});
  const auto plainFile = BuildGif(ScreenOf(8, 8), {ImageAt(0, 0, 8, 8)});
  std::vector<BeginFailure> cases;
  testhost::DocumentOptions noRgb;
  noRgb.acceptedModes = 0x07;
  cases.push_back({"HostWithoutRgb", rgbFile, noRgb, ERR_UNSUPPORTED, kCodecHandles});
  testhost::DocumentOptions noIndexed;
  noIndexed.acceptedModes = 0x0B;
  cases.push_back({"HostWithoutIndexed", plainFile, noIndexed, ERR_UNSUPPORTED, kCodecHandles});
  // The allocator's own code is passed on, whatever it is.
  testhost::DocumentOptions bufferFails;
  bufferFails.memory.failBufferAt = 1;
  bufferFails.memory.bufferFailCode = -34;
  cases.push_back({"BufferRefused", plainFile, bufferFails, -34, kCodecHandles});
  // A granted buffer without an id is no buffer at all.
  testhost::DocumentOptions idZero;
  idZero.memory.bufferIdZero = true;
  cases.push_back({"BufferIdZero", plainFile, idZero, ERR_NO_MEMORY, kCodecHandles});
  // Allocations 4 and 5 are the codec's (see TakesInfoBlockFileBufferAndCodecInThatOrder):
  // begin reports what MemError says, and -108 when it says nothing.
  for (int allocation : {4, 5}) {
    testhost::DocumentOptions codecFails;
    codecFails.memory.failAllocationAt = allocation;
    codecFails.memory.memErrorCode = -117;
    cases.push_back({allocation == 4 ? "CodecRecordRefused" : "CodecStringTableRefused", plainFile,
                     codecFails, -117, {}});
  }
  testhost::DocumentOptions silentMemError;
  silentMemError.memory.failAllocationAt = 4;
  silentMemError.memory.memErrorCode = 0;
  cases.push_back({"CodecRefusedMemErrorSilent", plainFile, silentMemError, ERR_NO_MEMORY, {}});
  testhost::DocumentOptions infoFails;
  infoFails.memory.failAllocationAt = 2;
  cases.push_back({"InfoBlockRefused", plainFile, infoFails, ERR_NO_MEMORY, {}});
  // The inventory refuses the file after the file buffer was taken.
  cases.push_back({"NotAGif", std::vector<uint8_t>(40, 'x'), {}, ERR_BAD_GIF, {}});
  return cases;
}

class BeginFailureTest : public testing::TestWithParam<BeginFailure> {};

TEST_P(BeginFailureTest, EndsWithoutBandAndEndReleasesEverything) {
  const BeginFailure& c = GetParam();
  StepRead read(c.bytes, c.options);
  EXPECT_EQ(read.PrepareAndBegin(), c.result);
  EXPECT_EQ(read.block().bandData, nullptr);
  EXPECT_EQ(HeldHandleSizes(read.doc()), c.heldAfterBegin);
  for (const driver::HeldBlock& block : read.doc().Held()) {
    EXPECT_EQ(block.kind, driver::HeldBlock::Kind::kHandle) << "a band buffer is still held";
  }
  EXPECT_EQ(read.Call(SEL_READ_END), 0);
  EXPECT_TRUE(read.doc().Held().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BeginFailureTest, testing::ValuesIn(BeginFailures()),
                         [](const testing::TestParamInfo<BeginFailure>& info) {
                           return std::string(info.param.name);
                         });

// Without its file buffer the read goes on unbuffered: the same canvas, and
// an info block a second read can be handed back.
TEST(BeginTest, FileBufferRefusedReadsUnbuffered) {
  ScreenSpec screen = ScreenOf(30, 20, 8);
  const std::vector<ImageSpec> images = {ImageAt(2, 3, 20, 10),
                                         ImageAt(0, 0, 30, 4).WithLocal(GradientTable(4, 2))};
  const std::vector<uint8_t> bytes = BuildGif(screen, images);
  const WholeRead clean = ReadWhole(bytes);
  ASSERT_EQ(clean.outcome.result, 0);

  testhost::DocumentOptions bufferFails;
  bufferFails.memory.failAllocationAt = 3;
  bufferFails.memory.relocate = true;
  testhost::Document doc(&ENTRYPOINT1, bufferFails);
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  const driver::ReadOutcome unbuffered = driver::ReadGif(doc, *file);
  ASSERT_EQ(unbuffered.result, 0) << driver::ResultText(unbuffered.result);
  EXPECT_EQ(unbuffered.canvas.pixels, clean.outcome.canvas.pixels);
  EXPECT_GT(testhost::CallsOf(*file).reads, 20);  // one platform call per transfer
  EXPECT_TRUE(doc.Held().empty());
  // The same document reads the file again with the info block it kept.
  const driver::ReadOutcome again = driver::ReadGif(doc, *file);
  ASSERT_EQ(again.result, 0) << driver::ResultText(again.result);
  EXPECT_EQ(again.canvas.pixels, clean.outcome.canvas.pixels);
}

TEST(BeginTest, UnseekableFileReferenceIsRefused) {
  StepRead read(BuildGif(ScreenOf(2, 2), {ImageAt(0, 0, 2, 2)}));
  read.block().fileRef = 0x7FFF0000;
  EXPECT_EQ(read.PrepareAndBegin(), ERR_NO_MEMORY);
  EXPECT_EQ(read.block().bandData, nullptr);
  read.Call(SEL_READ_END);
  EXPECT_TRUE(read.doc().Held().empty());
}

// A handed-back info block skips the scan, so begin itself must refuse sizes
// the host block cannot carry or the bands cannot divide.
TEST(BeginTest, HandedBackInfoBlockIsCheckedForCanvasSize) {
  struct Case {
    uint16_t width, height;
    int16_t result;
  };
  for (const Case& c : {Case{40000, 10, ERR_UNSUPPORTED}, Case{10, 33000, ERR_UNSUPPORTED},
                        Case{0, 10, ERR_BAD_GIF}, Case{10, 0, ERR_BAD_GIF}}) {
    StepRead read(BuildGif(ScreenOf(4, 4), {ImageAt(0, 0, 4, 4)}));
    ASSERT_EQ(read.PrepareAndBegin(), 0);
    read.Call(SEL_READ_END);
    auto* info = Deref<DocInfo>(read.block().docInfoHandle);
    info->screenWidth = c.width;
    info->screenHeight = c.height;
    EXPECT_EQ(read.PrepareAndBegin(), c.result) << c.width << "x" << c.height;
    EXPECT_EQ(read.block().bandData, nullptr);
    read.Call(SEL_READ_END);
    EXPECT_TRUE(read.doc().Held().empty());
  }
}

}  // namespace
}  // namespace zerov::test
