// The host's selector sequences, driven against scripted modules: the order
// of the calls on every path, the copying of read bands into the canvas
// (layout, channel order, clipping), and the filling of write bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver.h"
#include "host/results.h"
#include "platform/platform.h"
#include "scripted_module.h"

namespace zerov::test {
namespace {

using driver::Document;
using driver::FileRef;
using driver::Image;
using driver::ReadOptions;
using driver::ReadOutcome;

// Edges are half-open: bottom and right lie just outside, so {4, 0, 8, 10} is rows 4 to 7 and
// columns 0 to 9. A rect may reach past the canvas on either side, as with left -2, and top equal
// to bottom makes an empty band.
struct Rect {
  int top, left, bottom, right;
};

// The value a scripted reader stores for a pixel's plane; never 0, so that
// the canvas shows which pixels no band covered.
uint8_t Value(int row, int column, int plane) {
  // The remainder lies in 0 to 254 and the final 1 lifts it to 1 to 255. The 1000 keeps the sum
  // positive for columns left of the canvas: row 0, column -2, plane 0 gives 994 % 255 + 1 = 230.
  // Without it, a sum of -1 would leave a remainder of -1 and store 0, the mark of an unpainted
  // pixel.
  return static_cast<uint8_t>((row * 7 + column * 3 + plane * 50 + 1000) % 255 + 1);
}

// How a band lies in its buffer. All strides are in bytes, and plane p of an RGB pixel sits at
// order[p] * planeStride from the pixel's start; order is not used for one-plane modes.
// bufferBytes must hold the largest band, since the scripted reader writes without a bounds check:
// RgbInPlanes with 3 rows ends at 2 * 10 + 9 + 2 * 30 = 89, the last of its 90 bytes.
struct Layout {
  int16_t mode;
  int32_t rowStride;
  int16_t pixelStride;
  int32_t planeStride;
  int16_t order[3];
  int32_t bufferBytes;
};

// Both the instructions for a scripted read and the record of what happened in it. Reader keeps a
// reference, so the script has to be declared before the guard that installs it and is then
// destroyed after it.
struct ReaderScript {
  int width = 0, height = 0;
  Layout layout{};
  std::vector<Rect> bands;  // the first comes with begin
  int16_t beginResult = 0;
  std::map<int, int16_t> continueResults;  // by continue call, 1-based
  std::vector<int16_t> selectors;
  bool paletteZeroAtPrepare = false;
};

// The continue counter and the buffer id live in the returned closure and carry over from call to
// call. The counter is not reset at the end, so a second read needs a fresh Reader.
ScriptFn Reader(ReaderScript& s) {
  return [&s, continues = 0, id = int32_t{0}](int16_t selector, HostBlock* b, intptr_t*,
                                              int16_t* result) mutable {
    // Recorded before anything else, so that a call which goes on to fail still shows up in the
    // expected sequence.
    s.selectors.push_back(selector);
    const Layout& l = s.layout;
    // The edges go into the block in canvas coordinates, but bandData points at the band's own top
    // left corner. Hence r.top and r.left are subtracted in the offset: with left -2, column -2
    // lands at byte 0 and column 0 at byte 2.
    auto deliver = [&](const Rect& r) {
      b->bandTop = static_cast<int16_t>(r.top);
      b->bandLeft = static_cast<int16_t>(r.left);
      b->bandBottom = static_cast<int16_t>(r.bottom);
      b->bandRight = static_cast<int16_t>(r.right);
      const int planes = l.mode == MODE_RGB ? 3 : 1;
      for (int row = r.top; row < r.bottom; ++row) {
        for (int column = r.left; column < r.right; ++column) {
          for (int p = 0; p < planes; ++p) {
            // The value belongs to plane p while its place comes from order[p]. With order {2, 1,
            // 0}, plane 0 is written at offset 2 of the pixel, and the host has to undo this to
            // get the canvas right.
            const int stored = planes == 3 ? l.order[p] : 0;
            b->bandData[(row - r.top) * l.rowStride + (column - r.left) * l.pixelStride +
                        stored * l.planeStride] = Value(row, column, p);
          }
        }
      }
    };
    *result = 0;
    switch (selector) {
      case SEL_READ_PREPARE:
        // The sweep runs from the first byte of paletteRed to the last of paletteBlue, so whatever
        // the block holds between the two must be zero as well.
        s.paletteZeroAtPrepare =
            std::all_of(b->paletteRed, b->paletteBlue + 256, [](uint8_t v) { return v == 0; });
        b->bandData = nullptr;
        break;
      case SEL_READ_BEGIN:
        b->colorMode = l.mode;
        b->rowCount = static_cast<int16_t>(s.height);
        b->columnCount = static_cast<int16_t>(s.width);
        b->rowStride = l.rowStride;
        b->pixelStride = l.pixelStride;
        b->planeStride = l.planeStride;
        std::copy(l.order, l.order + 3, b->channelOrder);
        b->firstPlane = 0;
        // The last plane is inclusive: 0 to 2 for RGB, 0 to 0 for a single plane.
        b->lastPlane = l.mode == MODE_RGB ? 2 : 0;
        // This entry and the horizontal resolution are what ReadBands looks for in the canvas.
        // verticalDpi is left untouched, so that the test can tell a value cleared by the host
        // from one the module set.
        b->paletteRed[5] = 11;
        b->horizontalDpi = 0x00480000;
        // The buffer is taken before beginResult is looked at, so a begin that fails still leaves
        // one held. Only SEL_READ_END releases it, which is why the tests' check that nothing is
        // held also proves that the host made the end call.
        b->bufferServices->allocBuffer(l.bufferBytes, &id);
        b->bandData = static_cast<uint8_t*>(b->bufferServices->lockBuffer(id, 1));
        if (s.beginResult != 0) {
          *result = s.beginResult;
          b->bandData = nullptr;
          return;
        }
        if (!s.bands.empty()) deliver(s.bands[0]);
        break;
      case SEL_READ_CONTINUE: {
        ++continues;
        // Begin has already delivered bands[0], so continue call n delivers bands[n]. With four
        // bands, calls 1 to 3 bring a band and call 4 sets bandData to null, which ends the read:
        // four continues in the expected sequence.
        if (static_cast<size_t>(continues) < s.bands.size()) {
          deliver(s.bands[continues]);
        } else {
          b->bandData = nullptr;
        }
        // The result is set after the band has been described, so a failing call offers a band
        // too. Whether that band reaches the canvas is up to the host, and the ReadPaths table
        // pins it down through bandsPainted.
        auto found = s.continueResults.find(continues);
        if (found != s.continueResults.end()) *result = found->second;
        break;
      }
      case SEL_READ_END:
        b->bandData = nullptr;
        // An id of 0 means begin never ran or the buffer is already gone; clearing it below keeps
        // a repeated end from releasing twice.
        if (id != 0) b->bufferServices->releaseBuffer(id);
        id = 0;
        break;
    }
  };
}

// The canvas the bands should paint: each band, clipped, in order.
std::vector<uint8_t> Painted(const ReaderScript& s, size_t bandCount) {
  const int planes = s.layout.mode == MODE_RGB ? 3 : 1;
  // Zero filled, so pixels that no band covers stay 0, a value that Value cannot produce.
  std::vector<uint8_t> pixels(static_cast<size_t>(s.width) * s.height * planes, 0);
  for (size_t i = 0; i < bandCount; ++i) {
    const Rect& r = s.bands[i];
    // Clipping to the canvas: a band with left -2 and right 12 on a canvas 10 wide paints columns
    // 0 to 9. The values still come from canvas coordinates, so a host that forgot to skip the two
    // outer columns would show shifted pixels.
    for (int row = std::max(r.top, 0); row < std::min(r.bottom, s.height); ++row) {
      for (int column = std::max(r.left, 0); column < std::min(r.right, s.width); ++column) {
        for (int p = 0; p < planes; ++p) {
          // The canvas is interleaved with its planes in order 0, 1, 2, whatever layout the bands
          // had.
          pixels[(static_cast<size_t>(row) * s.width + column) * planes + p] =
              Value(row, column, p);
        }
      }
    }
  }
  return pixels;
}

std::unique_ptr<FileRef> AnyFile() {
  // One byte is enough, as neither Reader nor Writer touches the block's fileRef; the host calls
  // just need a file to be given.
  const uint8_t nothing = 0;
  return FileRef::FromBytes(&nothing, 1);
}

// One row of the ReadBands table: the name becomes the test's suffix, and the bands are delivered
// in this order, the first with begin.
struct LayoutCase {
  const char* name;
  Layout layout;
  std::vector<Rect> bands;
};

class ReadBands : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ReadBands, AreCopiedByTheirLayoutAndClippedToTheCanvas) {
  const LayoutCase& c = GetParam();
  ReaderScript script;
  script.width = 10;
  script.height = 6;
  script.layout = c.layout;
  script.bands = c.bands;
  Document doc(&ScriptedEntry);
  ScriptGuard guard(Reader(script));
  auto file = AnyFile();
  // Leftovers from before the read. The zeros seen at prepare and in the finished canvas show that
  // the host clears them, not that the block happened to be fresh.
  std::memset(doc.block().paletteGreen, 0x77, 256);
  doc.block().verticalDpi = 1234;
  const ReadOutcome out = driver::ReadGif(doc, *file);
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(script.paletteZeroAtPrepare);
  EXPECT_EQ(out.canvas.mode, c.layout.mode);
  EXPECT_EQ(out.canvas.width, 10);
  EXPECT_EQ(out.canvas.height, 6);
  EXPECT_EQ(out.canvas.pixels, Painted(script, c.bands.size()));
  // rowsDelivered counts whole bands before clipping: for IndexedPastTheBottom it is 4 + 4 = 8,
  // though the canvas has only 6 rows.
  int64_t rows = 0;
  for (const Rect& r : c.bands) rows += r.bottom - r.top;
  EXPECT_EQ(out.canvas.rowsDelivered, rows);
  EXPECT_EQ(out.canvas.palette[0][5], 11);
  EXPECT_EQ(out.canvas.palette[1][0], 0);
  EXPECT_EQ(out.canvas.horizontalDpi, 0x00480000);
  EXPECT_EQ(out.canvas.verticalDpi, 0);  // the module did not set it
  EXPECT_EQ(script.selectors.back(), SEL_READ_END);
  EXPECT_TRUE(doc.Held().empty());
}

// Each bufferBytes is the row stride times the rows of the tallest band, times three for separate
// planes: 12 * 4 = 48 with two padding bytes per row, 14 * 3 = 42 for bands two columns too wide
// on each side. The empty bands come with a bandData that is not null, so the read must pass over
// them and carry on.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadBands,
    ::testing::Values(LayoutCase{"IndexedPastTheBottom",
                                 {MODE_INDEXED, 10, 1, 1, {0, 0, 0}, 40},
                                 {{0, 0, 4, 10}, {4, 0, 8, 10}}},
                      LayoutCase{"IndexedRowsWithPadding",
                                 {MODE_INDEXED, 12, 1, 1, {0, 0, 0}, 48},
                                 {{0, 0, 4, 10}, {4, 0, 8, 10}}},
                      LayoutCase{"RgbInterleavedRowsWithPadding",
                                 {MODE_RGB, 32, 3, 1, {0, 1, 2}, 96},
                                 {{0, 0, 3, 10}, {3, 0, 6, 10}}},
                      LayoutCase{"IndexedPastBothSides",
                                 {MODE_INDEXED, 14, 1, 1, {0, 0, 0}, 42},
                                 {{0, -2, 3, 12}, {3, -2, 6, 12}}},
                      LayoutCase{"EmptyBandsAndOneRowBands",
                                 {MODE_INDEXED, 10, 1, 1, {0, 0, 0}, 10},
                                 {{0, 0, 0, 0}, {2, 3, 3, 7}, {5, 0, 5, 10}, {0, 0, 1, 10}}},
                      LayoutCase{"RgbInterleavedReversed",
                                 {MODE_RGB, 30, 3, 1, {2, 1, 0}, 90},
                                 {{0, 0, 3, 10}, {3, 0, 6, 10}}},
                      LayoutCase{"RgbInPlanes",
                                 {MODE_RGB, 10, 1, 30, {0, 1, 2}, 90},
                                 {{0, 0, 3, 10}, {3, 0, 6, 10}}}),
    [](const auto& info) { return std::string(info.param.name); });

// One way through a read, with what the host must do and report. A failedSelector of -1 means that
// no call failed. The defaulted fields at the end let cases that deliver within the limit and meet
// no damage leave them out.
struct PathCase {
  const char* name;
  int16_t beginResult;
  std::map<int, int16_t> continueResults;
  // With salvage on, ERR_BAD_GIF and ERR_BAD_CODE from a continue are noted in damage, that call's
  // band is still painted and the read goes on. ERR_READ and RESULT_CANCELLED stop it all the
  // same.
  bool salvage;
  // Limit on the canvas size, checked at begin. The canvas here is 10 * 6 = 60 pixels, so 59 turns
  // it down before any continue and 60 lets it through.
  int64_t maxPixels;
  std::vector<int16_t> selectors;
  int16_t result;
  int16_t failedSelector;
  std::vector<int16_t> damage;
  size_t bandsPainted;  // of the four the script offers
  bool tooLarge;
  // Limit on the pixels of all bands together, which may exceed the canvas because bands can
  // overlap. The band that crosses it is still painted: with a limit of 59 the totals run 20, 40,
  // 60, so the read stops at the second continue with three bands on the canvas.
  int64_t maxDeliveredPixels = int64_t{1} << 34;
  bool overDelivered = false;
  // Counts the rows that came before the failing call's own band: damage at continues 1 and 3
  // gives 2 and 2 + 2 + 2 = 6.
  std::vector<int64_t> damageRows = {};  // rows delivered before each damage
};

class ReadPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(ReadPaths, EndAfterEveryBeginAndStopAtTheFirstFailure) {
  const PathCase& c = GetParam();
  ReaderScript script;
  script.width = 10;
  script.height = 6;
  script.layout = {MODE_INDEXED, 10, 1, 1, {0, 0, 0}, 20};
  // The last band covers row 5 a second time, so 7 rows are delivered to a canvas of 6.
  script.bands = {{0, 0, 2, 10}, {2, 0, 4, 10}, {4, 0, 6, 10}, {5, 0, 6, 10}};
  script.beginResult = c.beginResult;
  script.continueResults = c.continueResults;
  Document doc(&ScriptedEntry);
  ScriptGuard guard(Reader(script));
  auto file = AnyFile();
  ReadOptions options;
  options.salvage = c.salvage;
  options.maxPixels = c.maxPixels;
  options.maxDeliveredPixels = c.maxDeliveredPixels;
  const ReadOutcome out = driver::ReadGif(doc, *file, options);
  EXPECT_EQ(script.selectors, c.selectors);
  EXPECT_EQ(out.overDelivered, c.overDelivered);
  EXPECT_EQ(out.result, c.result);
  EXPECT_EQ(out.failedSelector, c.failedSelector);
  EXPECT_EQ(out.damage, c.damage);
  EXPECT_EQ(out.damageRows, c.damageRows);
  EXPECT_EQ(out.tooLarge, c.tooLarge);
  // A read that painted nothing must leave the pixels empty, not a canvas full of zeros; Painted
  // with no bands would return the latter.
  if (c.bandsPainted == 0) {
    EXPECT_TRUE(out.canvas.pixels.empty());
  } else {
    EXPECT_EQ(out.canvas.pixels, Painted(script, c.bandsPainted));
  }
  EXPECT_TRUE(doc.Held().empty());
}

// Short names to keep the expected sequences in the table below on one line.
const int16_t P = SEL_READ_PREPARE, B = SEL_READ_BEGIN, C = SEL_READ_CONTINUE, E = SEL_READ_END;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ReadPaths,
    ::testing::Values(
        //       name, begin, continue results, salvage, maxPixels,
        //       selectors, result, failed selector, damage, bands painted, tooLarge
        PathCase{"Whole", 0, {}, false, 1 << 20,
                 {P, B, C, C, C, C, E}, 0, -1, {}, 4, false},
        PathCase{"BeginFails", ERR_BAD_GIF, {}, false, 1 << 20,
                 {P, B, E}, ERR_BAD_GIF, B, {}, 0, false},
        PathCase{"ContinueFails", 0, {{2, ERR_READ}}, false, 1 << 20,
                 {P, B, C, C, E}, ERR_READ, C, {}, 2, false},
        PathCase{"DamageWithoutSalvage", 0, {{1, ERR_BAD_GIF}}, false, 1 << 20,
                 {P, B, C, E}, ERR_BAD_GIF, C, {}, 1, false},
        // The bands have 2, 2, 2 and 1 rows; the first comes with begin.
        PathCase{"Salvaged", 0, {{1, ERR_BAD_GIF}, {3, ERR_BAD_CODE}}, true, 1 << 20,
                 {P, B, C, C, C, C, E}, 0, -1, {ERR_BAD_GIF, ERR_BAD_CODE}, 4, false,
                 int64_t{1} << 34, false, {2, 6}},
        PathCase{"SalvageStopsAtReadErrors", 0, {{1, ERR_BAD_GIF}, {2, ERR_READ}}, true, 1 << 20,
                 {P, B, C, C, E}, ERR_READ, C, {ERR_BAD_GIF}, 2, false, int64_t{1} << 34, false, {2}},
        PathCase{"Cancelled", 0, {{2, RESULT_CANCELLED}}, true, 1 << 20,
                 {P, B, C, C, E}, RESULT_CANCELLED, C, {}, 2, false},
        PathCase{"TooLarge", 0, {}, false, 59,
                 {P, B, E}, ERR_NO_MEMORY, B, {}, 0, true},
        PathCase{"JustFits", 0, {}, false, 60,
                 {P, B, C, C, C, C, E}, 0, -1, {}, 4, false},
        // The bands carry 20, 20, 20 and 10 pixels: 70 in all.
        PathCase{"DeliversTooMuch", 0, {}, false, 1 << 20,
                 {P, B, C, C, E}, ERR_NO_MEMORY, C, {}, 3, false, 59, true},
        PathCase{"DeliversTooMuchAtBegin", 0, {}, false, 1 << 20,
                 {P, B, E}, ERR_NO_MEMORY, B, {}, 1, false, 19, true},
        PathCase{"DeliversJustEnough", 0, {}, false, 1 << 20,
                 {P, B, C, C, C, C, E}, 0, -1, {}, 4, false, 70, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ReadGifTest, WithoutKeepingPixelsTheBandsAreCountedButNoCanvasIsTaken) {
  ReaderScript script;
  script.width = 10;
  script.height = 6;
  script.layout = {MODE_INDEXED, 10, 1, 1, {0, 0, 0}, 20};
  // The third band is 2 rows by 2 columns, so the pixel count adds 4 for it, not two full rows of
  // 20.
  script.bands = {{0, 0, 2, 10}, {2, 0, 4, 10}, {4, 3, 6, 5}};
  Document doc(&ScriptedEntry);
  ScriptGuard guard(Reader(script));
  auto file = AnyFile();
  ReadOptions options;
  options.keepPixels = false;
  bool admitted = false;
  // Would admit the canvas if asked, so the read succeeds either way; only the flag tells whether
  // the host called it.
  options.admitCanvas = [&admitted](const driver::Canvas&) { return admitted = true; };
  const ReadOutcome out = driver::ReadGif(doc, *file, options);
  EXPECT_EQ(out.result, 0);
  EXPECT_FALSE(admitted);  // nothing to make room for
  EXPECT_TRUE(out.canvas.pixels.empty());
  EXPECT_EQ(out.canvas.width, 10);
  EXPECT_EQ(out.canvas.height, 6);
  EXPECT_EQ(out.canvas.rowsDelivered, 6);
  EXPECT_EQ(out.canvas.pixelsDelivered, 20 + 20 + 4);
  EXPECT_TRUE(doc.Held().empty());
}

// The module's begin succeeds here, and the refusal comes from the host itself. It is still
// reported against SEL_READ_BEGIN, no continue follows, and end runs so that the module can give
// back its buffer.
TEST(ReadGifTest, ACanvasTheHostDoesNotAdmitEndsTheReadAsCancelled) {
  ReaderScript script;
  script.width = 10;
  script.height = 6;
  script.layout = {MODE_RGB, 30, 3, 1, {0, 1, 2}, 60};
  script.bands = {{0, 0, 2, 10}, {2, 0, 4, 10}};
  Document doc(&ScriptedEntry);
  ScriptGuard guard(Reader(script));
  auto file = AnyFile();
  ReadOptions options;
  driver::Canvas seen;
  options.admitCanvas = [&seen](const driver::Canvas& canvas) {
    // Copied, because the checks on mode and size run after the read. They show that the host has
    // filled these in before it asks.
    seen = canvas;
    return false;
  };
  const ReadOutcome out = driver::ReadGif(doc, *file, options);
  EXPECT_EQ(seen.mode, MODE_RGB);
  EXPECT_EQ(seen.width, 10);
  EXPECT_EQ(seen.height, 6);
  EXPECT_EQ(out.result, RESULT_CANCELLED);
  EXPECT_EQ(out.failedSelector, SEL_READ_BEGIN);
  EXPECT_EQ(script.selectors, (std::vector<int16_t>{P, B, E}));
  EXPECT_TRUE(out.canvas.pixels.empty());
  EXPECT_TRUE(doc.Held().empty());
}

// A read-begin that walks the file as an inventory does, polling nothing:
// only the file's abort flag can stop it early (within moments: the host
// looks at the flag every few milliseconds).
TEST(ReadGifTest, TheAbortFlagStopsAModuleCallThatPollsNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "a Windows handle cannot be taken from the module (FileRef::setAbortFlag)";
#endif
  // Declared before the guard and the file, which both refer to it, so that it outlives them.
  std::atomic<bool> abort{false};
  int readsAfterAbort = 0;
  ScriptGuard guard([&](int16_t selector, HostBlock* b, intptr_t*, int16_t* result) {
    *result = 0;
    if (selector != SEL_READ_BEGIN) return;
    uint8_t byte = 0;
    // Bounds the test if the flag has no effect: the loop then ends with a result of 0 and no
    // failed read, and the expectations below fail instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
      // Raised on the eleventh pass, once ten reads have gone through, so the failure that follows
      // comes from the flag and not from the file.
      if (i == 10) abort = true;
      // The file holds a single byte. Without going back to the start, the second read would meet
      // the end of the file and fail before the flag was ever raised.
      PlatformSeek(b->fileRef, 0, SEEK_FROM_START);
      if (PlatformRead(b->fileRef, &byte, 1) != 1) {
        *result = ERR_READ;  // what a module makes of a read that fails
        if (++readsAfterAbort == 1) return;
      }
    }
  });
  Document doc(&ScriptedEntry);
  auto file = AnyFile();
  file->setAbortFlag(&abort);
  const ReadOutcome out = driver::ReadGif(doc, *file);
  EXPECT_EQ(readsAfterAbort, 1);
  EXPECT_TRUE(file->aborted());
  // The module answered ERR_READ, as it cannot tell an abort from a broken file; the host has to
  // turn that into a cancellation.
  EXPECT_EQ(out.result, RESULT_CANCELLED);
  EXPECT_EQ(out.failedSelector, SEL_READ_BEGIN);
}

// A read whose first continue describes `band` without writing through it.
void ReadWithBand(const Layout& layout, const Rect& band) {
  ReaderScript script;
  script.width = 10;
  script.height = 6;
  script.layout = layout;
  // An empty first band, so that begin succeeds without writing anything and the band under test
  // arrives with the first continue.
  script.bands = {{0, 0, 0, 0}};
  Document doc(&ScriptedEntry);
  // Wraps a complete Reader, which still allocates at begin and releases at end; only the continue
  // call is replaced.
  ScriptGuard guard([band, inner = Reader(script)](int16_t selector, HostBlock* b, intptr_t* slot,
                                                   int16_t* result) mutable {
    if (selector != SEL_READ_CONTINUE) return inner(selector, b, slot, result);
    // Only the edges change. bandData still points at the buffer locked by begin, since a null
    // would end the read before the host looked at the band. Nothing is written, so a band of 5 *
    // 10 = 50 bytes over a buffer of 40 does no harm in the script itself.
    b->bandTop = static_cast<int16_t>(band.top);
    b->bandLeft = static_cast<int16_t>(band.left);
    b->bandBottom = static_cast<int16_t>(band.bottom);
    b->bandRight = static_cast<int16_t>(band.right);
    *result = 0;
  });
  auto file = AnyFile();
  driver::ReadGif(doc, *file);
}

TEST(ReadGifDeathTest, RefusesBandsTheModuleCannotHaveMeant) {
  struct Case {
    const char* what;
    Layout layout;
    Rect band;
    const char* message;
  };
  // Each case breaks one rule: bottom above top, right before left, 50 bytes described in a buffer
  // of 40, and a channel position of 3 where three channels allow 0 to 2.
  const Case cases[] = {
      {"rows upside down", {MODE_INDEXED, 10, 1, 1, {0, 0, 0}, 40}, {3, 0, 2, 10}, "negative size"},
      {"columns upside down",
       {MODE_INDEXED, 10, 1, 1, {0, 0, 0}, 40},
       {0, 5, 2, 4},
       "negative size"},
      {"more rows than the buffer",
       {MODE_INDEXED, 10, 1, 1, {0, 0, 0}, 40},
       {0, 0, 5, 10},
       "band buffer"},
      {"wrong channel order", {MODE_RGB, 30, 3, 1, {0, 3, 1}, 90}, {0, 0, 1, 10}, "channelOrder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // EXPECT_DEATH runs the read in a child process and matches the message against its standard
    // error, so the loop goes on to the next case after the host has aborted.
    EXPECT_DEATH(ReadWithBand(c.layout, c.band), c.message);
  }
}

// A scripted writer: asks for bands of `rowsPerBand` rows in the layout the
// module would ask for, and keeps what the host put into each.
struct WriterScript {
  int rowsPerBand = 2;
  int16_t failSelector = -1;  // this selector answers failCode
  int16_t failCode = 0;
  // Continue calls are counted from 1, so the default 0 fails none of them.
  int failAtContinue = 0;  // or this continue call, 1-based
  std::vector<int16_t> selectors;
  std::vector<std::vector<uint8_t>> bandBytes;  // each band's rows * rowStride bytes
  // Values the host put in the block, noted at SEL_OPTIONS_BEGIN; -1 means that call never came.
  int16_t seenMode = -1, seenRows = -1, seenColumns = -1;
  uint8_t seenBlue7 = 0;
  int32_t seenDpi = 0;
};

// Begin describes the first band it wants, the host fills it before each continue, and continue
// keeps the bytes and asks for the next one. As in Reader, the buffer id and the counter live in
// the closure, so one Writer serves one save.
ScriptFn Writer(WriterScript& s) {
  return [&s, id = int32_t{0}, continues = 0](int16_t selector, HostBlock* b, intptr_t*,
                                              int16_t* result) mutable {
    s.selectors.push_back(selector);
    *result = selector == s.failSelector ? s.failCode : 0;
    switch (selector) {
      case SEL_OPTIONS_BEGIN:
        s.seenMode = b->colorMode;
        s.seenRows = b->rowCount;
        s.seenColumns = b->columnCount;
        s.seenBlue7 = b->paletteBlue[7];
        s.seenDpi = b->horizontalDpi;
        break;
      case SEL_ESTIMATE_BEGIN:
        // Set even when this call is told to fail, which is why EstimateBeginFails still expects
        // an estimateHigh of 200 while OptionsBeginFails, which never gets here, expects 0.
        b->estimateLow = 100;
        b->estimateHigh = 200;
        break;
      case SEL_WRITE_BEGIN: {
        const bool bitmap = b->colorMode == MODE_BITMAP;
        b->bitDepth = bitmap ? 1 : 8;
        // Bitmap rows are packed eight pixels to a byte and rounded up to 16 bits: 20 columns take
        // 2 * (35 / 16) = 4 bytes. In other modes a row is one byte per pixel without padding.
        b->rowStride = bitmap ? 2 * ((b->columnCount + 15) / 16) : b->columnCount;
        b->pixelStride = 1;
        b->bufferServices->allocBuffer(s.rowsPerBand * b->rowStride, &id);
        b->bandData = static_cast<uint8_t*>(b->bufferServices->lockBuffer(id, 1));
        b->bandTop = 0;
        b->bandLeft = 0;
        b->bandBottom = static_cast<int16_t>(std::min<int>(s.rowsPerBand, b->rowCount));
        b->bandRight = b->columnCount;
        // A failing begin asks for no band, but its buffer stays held until SEL_WRITE_END.
        if (*result != 0) b->bandData = nullptr;
        break;
      }
      case SEL_WRITE_CONTINUE: {
        ++continues;
        const int rows = b->bandBottom - b->bandTop;
        // Has to come before the edges move on, as they still describe the band just filled. Whole
        // strides are kept, so the padding can be checked too.
        s.bandBytes.emplace_back(b->bandData, b->bandData + rows * b->rowStride);
        // The next band starts where this one ended and is cut at the last row. With 5 rows, two
        // at a time, the bands are 0 to 2, 2 to 4 and 4 to 5; then top and bottom are both 5, and
        // the null tells the host that no more is wanted.
        b->bandTop = b->bandBottom;
        b->bandBottom =
            static_cast<int16_t>(std::min<int>(b->bandTop + s.rowsPerBand, b->rowCount));
        if (b->bandTop == b->bandBottom) b->bandData = nullptr;
        if (continues == s.failAtContinue) *result = ERR_WRITE;
        break;
      }
      case SEL_WRITE_END:
        b->bandData = nullptr;
        if (id != 0) b->bufferServices->releaseBuffer(id);
        id = 0;
        break;
    }
  };
}

Image PatternImage(int16_t mode, int width, int height) {
  Image image;
  image.mode = mode;
  image.width = width;
  image.height = height;
  // One byte per pixel in each mode, bitmaps included; packing is the host's work. The bitmap
  // pattern runs in threes (0, 0, 0, 1, 1, 1), so its edges fall at changing places within the
  // bytes, and the other modes wrap at 256: pixel 20 is 260 - 256 = 4.
  for (int i = 0; i < width * height; ++i) {
    image.pixels.push_back(mode == MODE_BITMAP ? static_cast<uint8_t>((i * 7 / 3) % 2)
                                               : static_cast<uint8_t>(i * 13));
  }
  // Entry 7 of the third table, which the writer reads back as seenBlue7.
  image.palette[2][7] = 99;
  image.horizontalDpi = 0x00960000;
  return image;
}

// Saves `image` (a bitmap) through the scripted writer and checks every bit
// of every band it received: a set bit for each pixel that is not 0, the
// first pixel in the top bit, the padding up to the row stride clear.
void ExpectPackedBitmapBands(WriterScript& script, const Image& image) {
  Document doc(&ScriptedEntry);
  ScriptGuard guard(Writer(script));
  auto file = AnyFile();
  const driver::SaveOutcome out = driver::SaveGif(doc, image, *file);
  EXPECT_EQ(out.result, 0);
  const size_t rowStride = 2 * ((image.width + 15) / 16);  // as the scripted writer asks
  // Counts on across bands, so the last check also proves that the bands together cover the image
  // exactly once.
  int row = 0;
  for (const auto& band : script.bandBytes) {
    ASSERT_EQ(band.size() % rowStride, 0u);
    for (size_t offset = 0; offset < band.size(); offset += rowStride, ++row) {
      // Goes through the whole stride, not just the image's width: for 20 columns, bits 20 to 31
      // must be clear.
      for (int column = 0; column < static_cast<int>(rowStride * 8); ++column) {
        // Column 10 is in byte 1, shifted down by 7 - 2 = 5.
        const int bit = (band[offset + column / 8] >> (7 - column % 8)) & 1;
        // The width test comes first and keeps padding columns from reading a pixel of the next
        // row, or past the end on the last one.
        const int expected = column < image.width && image.pixels[row * image.width + column] != 0;
        // A failed ASSERT leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_EQ(bit, expected) << "row " << row << " column " << column;
      }
    }
  }
  EXPECT_EQ(row, image.height);
  EXPECT_TRUE(doc.Held().empty());
}

TEST(SaveGif, FillsBitmapBandsPackedMostSignificantBitFirstWithCleanPadding) {
  WriterScript script;
  script.rowsPerBand = 2;
  const Image image = PatternImage(MODE_BITMAP, 20, 5);
  ExpectPackedBitmapBands(script, image);
  EXPECT_EQ(script.bandBytes.size(), 3u);  // 2 + 2 + 1 rows
  EXPECT_EQ(script.seenMode, MODE_BITMAP);
  EXPECT_EQ(script.seenRows, 5);
  EXPECT_EQ(script.seenColumns, 20);
  EXPECT_EQ(script.seenBlue7, 99);
  EXPECT_EQ(script.seenDpi, 0x00960000);
}

// A bitmap pixel is black when it is not 0, whatever its value: values with
// only the top or only the low bit set, or all bits, in every position of a
// packed byte, on rows of whole bytes and a tail.
TEST(SaveGif, PacksEveryNonZeroBitmapPixelAsASetBit) {
  WriterScript script;
  script.rowsPerBand = 3;
  const uint8_t values[] = {0, 1, 0x80, 0, 0xFF, 0x7F, 0, 2, 0x40, 0, 0, 0x81, 0xFE};
  // 45 columns are five whole bytes and a tail of five bits, in a stride of six bytes.
  Image image = PatternImage(MODE_BITMAP, 45, 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    // Steps through the 13 values five at a time, with one extra step every seven pixels, so that
    // the values shift against the byte boundaries.
    image.pixels[i] = values[(i * 5 + i / 7) % sizeof values];
  }
  ExpectPackedBitmapBands(script, image);
}

TEST(SaveGif, FillsByteBandsWithThePixels) {
  WriterScript script;
  script.rowsPerBand = 3;
  Document doc(&ScriptedEntry);
  ScriptGuard guard(Writer(script));
  auto file = AnyFile();
  const Image image = PatternImage(MODE_GRAYSCALE, 7, 4);
  EXPECT_EQ(driver::SaveGif(doc, image, *file).result, 0);
  std::vector<uint8_t> received;
  // Rows have no padding in this mode, so the bands of 3 and 1 rows simply joined must equal the
  // image.
  for (const auto& band : script.bandBytes)
    received.insert(received.end(), band.begin(), band.end());
  EXPECT_EQ(received, image.pixels);
}

// The selectors are written as numbers in three groups of four: options 5 to 8, estimate 9 to 12,
// write 13 to 16. When the second of a group fails, its continue is skipped, its end still runs
// and no later group starts, as in 5, 6, 8.
struct SaveCase {
  const char* name;
  int16_t failSelector;
  int failAtContinue;
  std::vector<int16_t> selectors;
  int16_t result;
  int16_t failedSelector;
  int32_t estimateHigh;
};

class SavePaths : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavePaths, RunTheGroupsInOrderAndEndWhatBegan) {
  const SaveCase& c = GetParam();
  WriterScript script;
  script.rowsPerBand = 2;
  script.failSelector = c.failSelector;
  // Answered only by the selector that failSelector names; a failure through failAtContinue comes
  // back as ERR_WRITE.
  script.failCode = ERR_UNSUPPORTED;
  script.failAtContinue = c.failAtContinue;
  Document doc(&ScriptedEntry);
  ScriptGuard guard(Writer(script));
  auto file = AnyFile();
  // Five rows in bands of two make three bands, hence three calls of selector 15 when nothing
  // fails.
  const driver::SaveOutcome out = driver::SaveGif(doc, PatternImage(MODE_INDEXED, 4, 5), *file);
  EXPECT_EQ(script.selectors, c.selectors);
  EXPECT_EQ(out.result, c.result);
  EXPECT_EQ(out.failedSelector, c.failedSelector);
  EXPECT_EQ(out.estimateHigh, c.estimateHigh);
  EXPECT_TRUE(doc.Held().empty());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, SavePaths,
    ::testing::Values(
        //       name, failing selector, failing continue,
        //       selectors, result, failed selector, estimateHigh
        SaveCase{"Whole", -1, 0,
                 {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15, 16}, 0, -1, 200},
        SaveCase{"OptionsBeginFails", 6, 0,
                 {5, 6, 8}, ERR_UNSUPPORTED, 6, 0},
        SaveCase{"EstimateBeginFails", 10, 0,
                 {5, 6, 7, 8, 9, 10, 12}, ERR_UNSUPPORTED, 10, 200},
        SaveCase{"WriteBeginFails", 14, 0,
                 {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16}, ERR_UNSUPPORTED, 14, 200},
        SaveCase{"ContinueFails", -1, 2,
                 {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 16}, ERR_WRITE, 15, 200},
        SaveCase{"EndFails", 16, 0,
                 {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15, 16}, ERR_UNSUPPORTED, 16, 200}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A save that fails on its file says why the system refused it, whether
// the module reports its failure as a write or a seek; one that ends well
// asks nothing, and the file holds what the module wrote and nothing of
// what it held before.
TEST(SaveGif, ASaveThatFailsOnItsFileSaysWhy) {
  struct Case {
    const char* name;
    FileRef::Mode mode;
    int16_t reported;  // by the module when its write fails
    int16_t result;
    bool reasoned;
    size_t before;  // bytes the file holds when it is opened
  };
  const Case cases[] = {
      {"opened for reading", FileRef::Mode::kRead, ERR_WRITE, ERR_WRITE, true, 0},
      {"opened for reading, a seek failing", FileRef::Mode::kRead, ERR_SEEK, ERR_SEEK, true, 0},
      {"writable", FileRef::Mode::kWrite, ERR_WRITE, RESULT_OK, false, 0},
      {"writable over a longer file", FileRef::Mode::kWrite, ERR_WRITE, RESULT_OK, false, 64},
  };
  const std::string path = ::testing::TempDir() + "zerov_save_reason.gif";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode "wb" empties the file, so nothing from the case before remains, and it also creates the
    // file that the read-only cases open.
    std::FILE* made = std::fopen(path.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    const std::vector<uint8_t> before(c.before, 0x3B);
    if (!before.empty()) {
      ASSERT_EQ(std::fwrite(before.data(), 1, before.size(), made), before.size());
    }
    std::fclose(made);
    std::string error;
    auto file = FileRef::Open(path, c.mode, &error);
    ASSERT_NE(file, nullptr) << error;
    Document doc(&ScriptedEntry);
    ScriptGuard guard([&c](int16_t selector, HostBlock* b, intptr_t*, int16_t* result) {
      *result = 0;
      const uint8_t byte = 7;
      // One byte is written at write-begin: it fails on a file opened for reading, and the module
      // then reports whichever code the case names.
      if (selector == SEL_WRITE_BEGIN && PlatformWrite(b->fileRef, &byte, 1) != 1) {
        *result = c.reported;
      }
    });
    const driver::SaveOutcome out = driver::SaveGif(doc, PatternImage(MODE_GRAYSCALE, 2, 2), *file);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.failedSelector, c.result == RESULT_OK ? -1 : SEL_WRITE_BEGIN);
    EXPECT_EQ(!out.systemReason.empty(), c.reasoned) << out.systemReason;
    // After a failure the file is as it was. After a success it holds just the one byte, even
    // where 64 bytes stood before, so the old tail must be gone.
    EXPECT_EQ(file->Contents(), c.result == RESULT_OK ? std::vector<uint8_t>{7} : before);
  }
  std::remove(path.c_str());
}

// No file is passed in, and the sequence stops at 12, before the write group begins.
TEST(EstimateGif, RunsOnlyTheOptionsAndEstimateSelectors) {
  WriterScript script;
  Document doc(&ScriptedEntry);
  ScriptGuard guard(Writer(script));
  const driver::SaveOutcome out = driver::EstimateGif(doc, PatternImage(MODE_GRAYSCALE, 3, 3));
  EXPECT_EQ(script.selectors, (std::vector<int16_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.estimateLow, 100);
  EXPECT_EQ(out.estimateHigh, 200);
}

TEST(Document, ServicesReachTheCallbacksOfTheirOwnDocument) {
  std::vector<std::pair<int32_t, int32_t>> progressA, progressB;
  int cancelChecks = 0;
  driver::DocumentOptions a;
  a.parentWindow = 0x1234;
  a.acceptedModes = 0x04;
  // Answers true on its second call, which is the third Call overall; if document B's check came
  // here too, the count and the answers would both be off.
  a.cancel = [&cancelChecks] { return ++cancelChecks == 2; };
  a.progress = [&progressA](int32_t done, int32_t total) { progressA.push_back({done, total}); };
  driver::DocumentOptions b;
  b.progress = [&progressB](int32_t done, int32_t total) { progressB.push_back({done, total}); };
  Document docA(&ScriptedEntry, a);
  Document docB(&ScriptedEntry, b);
  std::vector<uint8_t> answers;
  // One script serves both documents, as it belongs to the thread; only the selector tells them
  // apart, 1 and 3 for A and 2 for B.
  ScriptGuard guard([&](int16_t selector, HostBlock* block, intptr_t*, int16_t*) {
    answers.push_back(block->cancelCheck());
    // The selector is passed as the amount done, so each recorded pair names the call it came
    // from.
    block->progressReport(selector, 10);
    if (selector == 1) {
      EXPECT_EQ(block->windowInfo->parentWindow, 0x1234);
      EXPECT_EQ(block->acceptedModes, 0x04);
    }
  });
  docA.Call(1);
  docB.Call(2);
  docA.Call(3);
  EXPECT_EQ(answers, (std::vector<uint8_t>{0, 0, 1}));  // B has no cancel callback
  EXPECT_EQ(cancelChecks, 2);
  EXPECT_EQ(progressA, (std::vector<std::pair<int32_t, int32_t>>{{1, 10}, {3, 10}}));
  EXPECT_EQ(progressB, (std::vector<std::pair<int32_t, int32_t>>{{2, 10}}));
}

TEST(ResultText, EveryCodeHasItsOwnPhrase) {
  const int16_t codes[] = {0, 1, -1, -19, -20, -39, -108, -30500, -30501};
  std::vector<std::string> texts;
  for (int16_t code : codes) texts.push_back(driver::ResultText(code));
  texts.push_back(driver::ResultText(-2));
  std::vector<std::string> sorted = texts;
  std::sort(sorted.begin(), sorted.end());
  // Sorting brings equal phrases together, so finding no equal neighbours means that all ten are
  // different, including the one for -2.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (const std::string& text : texts) EXPECT_FALSE(text.empty());
}

}  // namespace
}  // namespace zerov::test
