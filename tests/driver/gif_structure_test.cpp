// The host's own walk over a GIF's blocks: what it finds in whole files, in
// every cut of one, in hostile ones; that its canvas and the module's read
// are the ones the tests' own statement of the rule gives (in built files
// and over the whole corpus); and that it leaves the module's file position
// and counts alone.
#include "gif_structure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "platform/platform.h"
#include "support/canvas_rule.h"
#include "support/corpus.h"
#include "support/gif_builder.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using driver::GifPart;
using driver::GifStructure;
using driver::GifWalkEnd;
using driver::WalkGifBytes;

// Taking the size apart from the vector lets a test show the walk just a prefix of the bytes, as a
// file cut at that length, without copying.
GifStructure Walk(const std::vector<uint8_t>& bytes, size_t size) {
  return WalkGifBytes(bytes.data(), size);
}

// Fills the image with index 1. The product is taken in size_t because two uint16_t values would
// multiply as int, which 65535 x 65535 overflows.
ImageSpec Spec(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  ImageSpec image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t{width} * height, 1);
  return image;
}

// A file with one piece of each kind, and where each piece starts.
struct Pieces {
  std::vector<uint8_t> bytes;
  struct Span {
    // Offset of the piece's first byte. A cut of exactly this length has lost the piece from that
    // byte on, so the walk has to name this part from here up to the next span's start.
    size_t start;
    GifPart part;
    int64_t block;  // the offset a cut inside it reports as the block's
  };
  std::vector<Span> spans;  // in file order; each runs to the next
  size_t firstImage = 0, secondImage = 0;
};

// Notes the spans while the file is being built, so those after the global table follow the
// builder's real sizes. The fixed steps come from the GIF format: 6 bytes of signature, 7 of
// screen, 3 per table entry, and 10 for an image descriptor with its separator.
Pieces EveryKindOfPiece() {
  Pieces p;
  auto at = [&p](size_t start, GifPart part, int64_t block) {
    p.spans.push_back({start, part, block});
  };
  GifBuilder gif;
  gif.Header();
  at(6, GifPart::kScreen, 6);
  at(13, GifPart::kGlobalTable, 13);
  gif.Screen({20, 10, GradientTable(4), 8, 0, 0});
  const size_t comment = gif.size();
  // A block has two spans. A cut at its offset lacks even the introducer byte, so no block has
  // begun and the block offset is -1; one byte later the block is known and its own offset is
  // reported.
  at(comment, GifPart::kBetweenBlocks, -1);
  at(comment + 1, GifPart::kExtension, static_cast<int64_t>(comment));
  gif.Comment("hi");
  p.firstImage = gif.size();
  const auto first = static_cast<int64_t>(p.firstImage);
  at(p.firstImage, GifPart::kBetweenBlocks, -1);
  at(p.firstImage + 1, GifPart::kImageDescriptor, first);
  // No local table here, so the data, code size first, follows the 10 descriptor bytes directly.
  at(p.firstImage + 10, GifPart::kImageData, first);
  ImageSpec interlaced = Spec(0, 0, 20, 10);
  interlaced.interlaced = true;
  gif.Image(interlaced);
  p.secondImage = gif.size();
  const auto second = static_cast<int64_t>(p.secondImage);
  at(p.secondImage, GifPart::kBetweenBlocks, -1);
  at(p.secondImage + 1, GifPart::kImageDescriptor, second);
  at(p.secondImage + 10, GifPart::kLocalTable, second);
  // The data starts 10 + 4 * 3 = 22 bytes in, behind the descriptor and a table of four colours.
  at(p.secondImage + 22, GifPart::kImageData, second);
  ImageSpec withTable = Spec(5, 5, 4, 4);
  withTable.localTable = GradientTable(4, 3);
  gif.Image(withTable);
  // The last span is one byte long: the file with just its trailer missing.
  at(gif.size(), GifPart::kBetweenBlocks, -1);
  gif.Trailer();
  p.bytes = gif.bytes();
  return p;
}

TEST(GifStructureTest, AWholeFileShowsEveryBlockWithItsOffset) {
  const Pieces p = EveryKindOfPiece();
  const GifStructure gif = Walk(p.bytes, p.bytes.size());
  EXPECT_EQ(gif.end, GifWalkEnd::kTrailer);
  // The end is the offset of the trailer itself, not the one past it, hence one less than the file
  // size.
  EXPECT_EQ(gif.endOffset, static_cast<int64_t>(p.bytes.size()) - 1);
  EXPECT_EQ(gif.fileSize, static_cast<int64_t>(p.bytes.size()));
  EXPECT_EQ(gif.signature, "GIF89a");
  EXPECT_TRUE(gif.haveScreen);
  EXPECT_EQ(gif.screenWidth, 20);
  EXPECT_EQ(gif.screenHeight, 10);
  EXPECT_EQ(gif.globalTableEntries, 4);
  EXPECT_EQ(gif.globalTableOffset, 13);
  EXPECT_EQ(gif.extensionCount, 1);
  EXPECT_EQ(gif.imageCount, 2);
  EXPECT_EQ(gif.localTableCount, 1);
  EXPECT_EQ(gif.interlacedCount, 1);
  // Sums the areas the descriptors give, 200 + 16 = 216, although the second image lies on top of
  // the first.
  EXPECT_EQ(gif.declaredPixels, 20 * 10 + 4 * 4);
  ASSERT_EQ(gif.images.size(), 2u);
  EXPECT_EQ(gif.images[0].offset, static_cast<int64_t>(p.firstImage));
  EXPECT_TRUE(gif.images[0].interlaced());
  EXPECT_EQ(gif.images[0].localTableEntries, 0);
  EXPECT_EQ(gif.images[0].codeSize, 2);
  EXPECT_TRUE(gif.images[0].complete);
  EXPECT_GT(gif.images[0].dataBytes, 0);
  EXPECT_EQ(gif.images[1].offset, static_cast<int64_t>(p.secondImage));
  EXPECT_EQ(gif.images[1].left, 5);
  EXPECT_EQ(gif.images[1].width, 4);
  EXPECT_EQ(gif.images[1].localTableEntries, 4);
  EXPECT_FALSE(gif.images[1].interlaced());
  // The second image leaves the canvas uncovered and brings a second table.
  EXPECT_TRUE(gif.needsBackdrop);
  EXPECT_TRUE(gif.expandToRgb);
  // The backdrop's 10 rows count as well, before the 10 and the 4 of the images.
  EXPECT_EQ(gif.totalRows, 10 + 10 + 4);
}

TEST(GifStructureTest, EveryCutSaysWhereTheFileEnds) {
  const Pieces p = EveryKindOfPiece();
  // The cut is the number of bytes kept, so the byte at offset `cut` is the first one missing. The
  // whole file is left out, since it ends at its trailer.
  for (size_t cut = 0; cut < p.bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const GifStructure gif = Walk(p.bytes, cut);
    // With less than a full signature the walk can't call the file a GIF at all, so this is a
    // different end from a GIF that stops too soon.
    if (cut < 6) {
      EXPECT_EQ(gif.end, GifWalkEnd::kNotGif);
      continue;
    }
    ASSERT_EQ(gif.end, GifWalkEnd::kFileEnds);
    EXPECT_EQ(gif.endOffset, static_cast<int64_t>(cut));
    // Picks the last span that starts at or before the cut. With the comment at 25, cut 25 gives
    // kBetweenBlocks and -1, while cut 26 gives kExtension and 25. The first span starts at 6, so
    // it holds for the smallest cut that gets here.
    const Pieces::Span* span = &p.spans.front();
    for (const auto& candidate : p.spans) {
      if (candidate.start <= cut) span = &candidate;
    }
    EXPECT_EQ(gif.endPart, span->part);
    EXPECT_EQ(gif.endBlockOffset, span->block);
    EXPECT_EQ(gif.haveScreen, cut >= 13);
  }
}

TEST(GifStructureTest, HostileFilesEndTheWalkWithTheirCause) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    GifWalkEnd end;
    // What this points at depends on the end: the byte that starts no block, the file size when
    // the data runs out, the trailer's offset, or 0 when the file is no GIF.
    int64_t endOffset;
    // The byte that starts no block; 0 for the other ends.
    uint8_t endByte;
    // An image counts once its descriptor is read, even if its data never ends: "noTerminator"
    // expects 1.
    int64_t images;
  };
  GifBuilder stray;  // a stray terminator is passed over; 0x99 starts no block
  // Signature and screen take 13 bytes, so the terminator is at 13 and 0x99 at 14, where the walk
  // has to stop although a trailer follows.
  stray.Header().Screen({2, 2, {}, 8, 0, 0}).Byte(0x00).Byte(0x99).Trailer();
  GifBuilder wrongVersion;
  wrongVersion.Header("GIF88a").Screen({2, 2, {}, 8, 0, 0}).Trailer();
  GifBuilder noTerminator;  // data sub-blocks that run to the end of the file
  noTerminator.Header().Screen({2, 2, {}, 8, 0, 0}).RawImageDescriptor(0, 0, 2, 2, 0).CodeSize(2);
  noTerminator.SubBlocks({{1, 2, 3}}, false);
  GifBuilder longLength;  // a sub-block length past the end of the file
  // The first extension is complete. The second announces 200 bytes and none follow, so the
  // expected end is the file size, not the place that length would lead to.
  longLength.Header().Screen({2, 2, {}, 8, 0, 0}).Extension(0xFF, {}).Byte(0x21).Byte(1).Byte(200);
  GifBuilder huge;  // edges and sizes the host cannot take are still only declared
  huge.Header()
      .Screen({65535, 65535, {}, 8, 0, 0})
      .RawImageDescriptor(65535, 65535, 65535, 65535, 0);
  huge.CodeSize(12).SubBlocks({}).Trailer();
  const Case cases[] = {
      {"stray", stray.bytes(), GifWalkEnd::kUnknownBlock, 14, 0x99, 0},
      {"version", wrongVersion.bytes(), GifWalkEnd::kNotGif, 0, 0, 0},
      {"text", {'h', 'e', 'l', 'l', 'o', '!', '!'}, GifWalkEnd::kNotGif, 0, 0, 0},
      {"empty", {}, GifWalkEnd::kNotGif, 0, 0, 0},
      {"noTerminator", noTerminator.bytes(), GifWalkEnd::kFileEnds,
       static_cast<int64_t>(noTerminator.size()), 0, 1},
      {"longLength", longLength.bytes(), GifWalkEnd::kFileEnds,
       static_cast<int64_t>(longLength.size()), 0, 0},
      {"huge", huge.bytes(), GifWalkEnd::kTrailer, static_cast<int64_t>(huge.size()) - 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const GifStructure gif = Walk(c.bytes, c.bytes.size());
    EXPECT_EQ(gif.end, c.end);
    EXPECT_EQ(gif.endOffset, c.endOffset);
    EXPECT_EQ(gif.endByte, c.endByte);
    EXPECT_EQ(gif.imageCount, c.images);
  }
  const GifStructure huge65535 = Walk(huge.bytes(), huge.size());
  // 65535 * 65535 = 4294836225 doesn't fit a signed 32-bit integer, so the product is formed in 64
  // bits.
  EXPECT_EQ(huge65535.declaredPixels, int64_t{65535} * 65535);
  ASSERT_EQ(huge65535.images.size(), 1u);
  EXPECT_EQ(huge65535.images[0].codeSize, 12);
  EXPECT_EQ(huge65535.images[0].left, 65535);
}

TEST(GifStructureTest, KeepsTheFirstImagesAndCountsAll) {
  GifBuilder gif;
  gif.Header().Screen({1, 1, {}, 8, 0, 0});
  // Three more than the walk keeps, so that a counter fed from the kept list would come out three
  // short.
  const size_t count = driver::kImagesKept + 3;
  for (size_t i = 0; i < count; ++i)
    gif.RawImageDescriptor(0, 0, 1, 1, 0).CodeSize(2).SubBlocks({});
  gif.Trailer();
  const GifStructure walked = Walk(gif.bytes(), gif.size());
  EXPECT_EQ(walked.end, GifWalkEnd::kTrailer);
  EXPECT_EQ(walked.imageCount, static_cast<int64_t>(count));
  EXPECT_EQ(walked.images.size(), driver::kImagesKept);
  EXPECT_EQ(walked.declaredPixels, static_cast<int64_t>(count));
  // Each 1 x 1 image covers the whole canvas, so there is no backdrop row and the total is one row
  // per image, those not kept included.
  EXPECT_EQ(walked.totalRows, static_cast<int64_t>(count));
}

// The module's read of `bytes`, counting rows without keeping pixels.
driver::ReadOutcome ModuleRead(const std::vector<uint8_t>& bytes) {
  testhost::Document doc(&ENTRYPOINT1);
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  driver::ReadOptions options;
  options.keepPixels = false;
  return driver::ReadGif(doc, *file, options);
}

PlacedImage Placed(uint16_t left, uint16_t top, uint16_t width, uint16_t height, bool localTable) {
  return {left, top, width, height, localTable};
}

// The canvas of the tests' own statement of the rule, for the images the
// walk found.
ExpectedCanvas CanvasOfWalk(const GifStructure& gif) {
  // Takes just the placements from the walk, none of its canvas fields, so the two results stay
  // independent. The walk keeps at most kImagesKept images, so the expectation speaks for a whole
  // file up to that many.
  std::vector<PlacedImage> placed;
  for (const driver::GifImageDeclared& image : gif.images) {
    placed.push_back(Placed(image.left, image.top, image.width, image.height,
                            image.localTableEntries > 0));
  }
  return CanvasOf(gif.screenWidth, gif.screenHeight, gif.globalTableEntries > 0, placed);
}

// The walk's canvas and the module's read both against `expected`. Every row
// the read counts is delivered once, the backdrop's first exactly when
// there is one.
void ExpectCanvas(const ExpectedCanvas& expected, const GifStructure& gif,
                  const driver::ReadOutcome& read) {
  EXPECT_EQ(int64_t{gif.canvasWidth}, expected.width);
  EXPECT_EQ(int64_t{gif.canvasHeight}, expected.height);
  EXPECT_EQ(gif.needsBackdrop, expected.backdrop);
  EXPECT_EQ(gif.expandToRgb, expected.rgb);
  // The walk foretells this number from the descriptors alone; the read below arrives at its own
  // by counting the rows delivered.
  EXPECT_EQ(gif.totalRows, expected.rows);
  EXPECT_EQ(int64_t{read.canvas.width}, expected.width);
  EXPECT_EQ(int64_t{read.canvas.height}, expected.height);
  EXPECT_EQ(read.canvas.mode == MODE_RGB, expected.rgb);
  EXPECT_EQ(read.canvas.rowsDelivered, expected.rows);
}

TEST(GifStructureTest, TheCanvasIsTheOneTheModuleReads) {
  // Holds no expected canvas: that comes from CanvasOf, so a new case needs just its geometry and
  // tables.
  struct Case {
    const char* name;
    uint16_t screenWidth, screenHeight;
    bool globalTable;
    std::vector<ImageSpec> images;
  };
  ImageSpec local = Spec(0, 0, 6, 3);
  local.localTable = GradientTable(2, 9);
  // The same 6 x 3 image moved down by 3, so that the two together fill the 6 x 6 screen of
  // "twoLocals" exactly.
  ImageSpec localBelow = local;
  localBelow.top = 3;
  // The edges matter more than the sizes: "pastTheEdgeNarrower" is 5 wide on a screen of 10 but
  // reaches 8 + 5 = 13, and "pastBothEdges" reaches 14 across and 20 down. In "growsThenFits" the
  // first image passes the 4-wide screen and the second ends at 5, inside the first one's width.
  const Case cases[] = {
      {"covers", 8, 4, true, {Spec(0, 0, 8, 4)}},
      {"inside", 100, 100, true, {Spec(10, 10, 50, 50)}},
      {"wider", 100, 100, true, {Spec(0, 0, 120, 80)}},
      {"pastBothEdges", 10, 10, true, {Spec(8, 8, 6, 12)}},
      {"pastTheEdgeNarrower", 10, 10, true, {Spec(8, 0, 5, 10)}},
      {"growsThenFits", 4, 4, true, {Spec(0, 0, 9, 2), Spec(2, 1, 3, 3)}},
      {"oneLocalNoGlobal", 6, 3, false, {local}},
      {"twoLocals", 6, 6, false, {local, localBelow}},
      {"localAndGlobal", 6, 3, true, {local}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder builder;
    builder.Header().Screen(
        {c.screenWidth, c.screenHeight, c.globalTable ? GradientTable(4) : ColorTable{}, 8, 0, 0});
    for (const auto& image : c.images) builder.Image(image);
    builder.Trailer();
    std::vector<PlacedImage> placed;
    // Placements come from the specs, not from the walk, so a descriptor the walk misreads shows
    // as a difference instead of changing the expectation too.
    for (const auto& image : c.images) {
      placed.push_back(
          Placed(image.left, image.top, image.width, image.height, !image.localTable.empty()));
    }
    const driver::ReadOutcome read = ModuleRead(builder.bytes());
    ASSERT_EQ(read.result, 0);
    ExpectCanvas(CanvasOf(c.screenWidth, c.screenHeight, c.globalTable, placed),
                 Walk(builder.bytes(), builder.size()), read);
  }
}

TEST(GifStructureTest, OverTheCorpusTheWalkAgreesWithEveryReadThatSucceeds) {
  const std::vector<std::string> files = CorpusFiles({"valid", "invalid"});
  if (files.empty()) GTEST_SKIP() << "no GIF corpus at " << CorpusDir() << " (set ZEROV_CORPUS)";
  int compared = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    std::ifstream in(std::filesystem::path(CorpusDir()) / name, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const GifStructure gif = Walk(bytes, bytes.size());
    // Checked before the read, so it also holds for files the module refuses.
    EXPECT_LE(gif.endOffset, static_cast<int64_t>(bytes.size()));
    const driver::ReadOutcome read = ModuleRead(bytes);
    // A refused file has no canvas to compare. One that was read must also have been walked to its
    // trailer.
    if (read.result != 0) continue;
    ++compared;
    EXPECT_EQ(gif.end, GifWalkEnd::kTrailer);
    ExpectCanvas(CanvasOfWalk(gif), gif, read);
  }
  RecordProperty("compared", compared);
  // Without this the test would pass if the module refused the entire corpus.
  EXPECT_GT(compared, 0);
}

TEST(GifStructureTest, WalkingAFileLeavesTheModulesPositionAndCountsAlone) {
  GifBuilder builder;
  builder.Header().Screen({3, 2, GradientTable(2), 8, 0, 0}).Image(Spec(0, 0, 3, 2)).Trailer();
  auto file = driver::FileRef::FromBytes(builder.bytes().data(), builder.size());
  ASSERT_NE(file, nullptr);
  // A position that is neither the start nor the end, so a walk that rewound the file or ran it to
  // its end would be noticed.
  ASSERT_EQ(PlatformSeek(file->ref(), 5, SEEK_FROM_START), 5);
  // Taken after the test's own seek, so the difference is the walk's alone.
  const testhost::FileCalls before = testhost::CallsOf(*file);
  const GifStructure gif = driver::WalkGif(*file);
  EXPECT_EQ(gif.end, GifWalkEnd::kTrailer);
  EXPECT_EQ(gif.imageCount, 1);
  const testhost::FileCalls after = testhost::CallsOf(*file);
  EXPECT_EQ(after.reads, before.reads);
  EXPECT_EQ(after.seeks, before.seeks);
  // Seeking by 0 from the current place asks for the position without changing it. It comes after
  // the counts are compared because it is a counted seek itself.
  EXPECT_EQ(PlatformSeek(file->ref(), 0, SEEK_FROM_CURRENT), 5);
}

}  // namespace
}  // namespace zerov::test
