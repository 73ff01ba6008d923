// The zerov tool run as a child process: outputs read back with libpng and
// giflib, messages, exit statuses, and what stays on disk after a failure.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "png_fixture.h"
#include "support/gif_builder.h"

namespace zerov::test {
namespace {

// Turns palette indices into the colours they show, in pixel order, so that images whose palettes
// are arranged differently can still be compared. No range is checked here: an index must lie
// inside the table passed with it.
std::vector<Triple> ColoursOf(const std::vector<uint8_t>& indices, const ColorTable& table) {
  std::vector<Triple> colours;
  for (uint8_t index : indices) colours.push_back({table[index].r, table[index].g, table[index].b});
  return colours;
}

// The LZW codes of `pixels` packed as GIF image data, with the data cut
// after `keepBytes` bytes (so the end code never comes).
std::vector<std::vector<uint8_t>> CutImageData(const std::vector<uint8_t>& pixels, size_t keepBytes) {
  // Whatever remains is split into well-formed sub-blocks, so the block structure of the file
  // stays intact and it is the LZW decoder that runs out of codes. `keepBytes` should be below the
  // packed length, since resize() would otherwise append zero bytes instead of cutting.
  std::vector<uint8_t> packed = PackCodes(LzwCodes(pixels, 2));
  packed.resize(keepBytes);
  return SplitSubBlocks(packed);
}

// Screen 4 x 4: a damaged 4 x 2 image on top, an intact 4 x 2 image below.
// `kind` "short": the first image's data ends early; "code": it holds a code
// above the next free code.
std::vector<uint8_t> DamagedThenIntact(const std::string& kind, const std::vector<uint8_t>& lower) {
  // Any `kind` other than "short" gives the bad code. With code size 2, 4 is clear, 5 is end and 6
  // the first code assigned. After clear and 1 a decoder can still resolve 6, the entry this very
  // step defines, but 7 has no meaning yet.
  GifBuilder gif;
  gif.Header().Screen({4, 4, FourColours(), 8, 0, 0});
  ImageSpec upper;
  upper.width = 4;
  upper.height = 2;
  // The upper image is written piece by piece, not through Image(), so that hand-made codes can
  // take the place of encoded pixels. Its descriptor and code size stay valid, which confines the
  // damage to the image data.
  gif.ImageDescriptor(upper).CodeSize(2);
  if (kind == "short") {
    // One byte holds two 3-bit codes and two bits of a third, far too few for the eight pixels
    // that the descriptor declares.
    gif.SubBlocks(CutImageData(Pattern(8, 4), 1));
  } else {
    // clear, 1, then 7 while the next code to be assigned is 6, then end.
    gif.SubBlocks(SplitSubBlocks(PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}})));
  }
  // Starts at the row where the upper image ends, so the two images tile the 4 x 4 screen and no
  // backdrop shows between them. Its data is whole: a reader that gets past the damage can deliver
  // it exactly.
  ImageSpec below;
  below.top = 2;
  below.width = 4;
  below.height = 2;
  below.pixels = lower;
  gif.Image(below).Trailer();
  return gif.bytes();
}

// The part of a 4-wide canvas from row 2 down: two rows of four samples are skipped. The canvas
// must hold at least eight samples, so check its size before calling.
std::vector<uint8_t> Lower(const std::vector<uint8_t>& canvas) {
  return std::vector<uint8_t>(canvas.begin() + 8, canvas.end());
}

// ------------------------------------------------------------------ open

TEST(OpenTest, IndexedGifBecomesPalettePngWithResolution) {
  // The aspect byte gives 72 dpi across and 72 * (aspect + 15) / 64 down.
  struct Case {
    // The raw byte of the logical screen descriptor. Zero means that no ratio is given, and the
    // PNG must then carry no pHYs chunk at all.
    uint8_t aspect;
    bool phys;
  };
  // By the formula above, 49 gives 72 * 64 / 64 = 72 dpi down, 17 gives 72 * 32 / 64 = 36 and 113
  // gives 72 * 128 / 64 = 144: square pixels, then one case on each side of square.
  for (const Case c : {Case{0, false}, Case{49, true}, Case{17, true}, Case{113, true}}) {
    SCOPED_TRACE(static_cast<int>(c.aspect));
    ScratchDir dir;
    const std::vector<uint8_t> pixels = Pattern(7 * 5, 3);  // indices 0..2 of a 4-entry table
    WriteBytes(dir / "in.gif", SimpleGif(7, 5, pixels, c.aspect));
    const ToolRun run = RunTool({"open", dir / "in.gif", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const PngContents png = ReadPngContents(dir / "out.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.width, 7);
    EXPECT_EQ(png.height, 5);
    EXPECT_EQ(png.samples, pixels);
    // Trimmed to the highest index used.
    const ColorTable table = FourColours();
    ASSERT_EQ(png.palette.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(png.palette[i], (Triple{table[i].r, table[i].g, table[i].b}));
    EXPECT_EQ(png.hasPhys, c.phys);
    if (c.phys) {
      const double down = 72.0 * (c.aspect + 15) / 64;
      EXPECT_EQ(png.physUnit, PNG_RESOLUTION_METER);
      // PNG stores whole pixels per metre and an inch is 0.0254 m, so both values must be rounded
      // to nearest: 72 dpi is 2834.6 and becomes 2835, 36 dpi becomes 1417 and 144 dpi becomes
      // 5669. Truncation would already fail on the first.
      EXPECT_EQ(png.pixelsPerMetreX, static_cast<uint32_t>(std::lround(72 / 0.0254)));
      EXPECT_EQ(png.pixelsPerMetreY, static_cast<uint32_t>(std::lround(down / 0.0254)));
    }
  }
}

TEST(OpenTest, LocalTablesGiveAnRgbPng) {
  // Two images with local tables and no global one: RGB delivery.
  const ColorTable upperTable = {{1, 2, 3}, {250, 0, 0}};
  // The tables disagree on the indices they share: index 1 is (250, 0, 0) in the upper image and
  // (0, 250, 9) in the lower. Decoding both images with one table therefore cannot give the
  // expected samples.
  const ColorTable lowerTable = {{0, 0, 0}, {0, 250, 9}, {7, 7, 7}, {90, 80, 70}};
  const std::vector<uint8_t> upperPixels = {0, 1, 1, 0, 1, 0};
  const std::vector<uint8_t> lowerPixels = {3, 2, 1, 0, 1, 2};
  GifBuilder gif;
  gif.Header().Screen({3, 4, {}, 8, 0, 0});
  ImageSpec upper;
  upper.width = 3;
  upper.height = 2;
  upper.localTable = upperTable;
  upper.pixels = upperPixels;
  // Copies the width and height of the upper image. The position, table and pixels must all be
  // replaced below, or the second image would repeat the first or cover it.
  ImageSpec lower = upper;
  lower.top = 2;
  lower.localTable = lowerTable;
  lower.pixels = lowerPixels;
  gif.Image(upper).Image(lower).Trailer();
  ScratchDir dir;
  WriteBytes(dir / "in.gif", gif.bytes());
  const ToolRun run = RunTool({"open", dir / "in.gif", dir / "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const PngContents png = ReadPngContents(dir / "out.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_FALSE(png.hasPhys);
  // An RGB PNG has three samples per pixel, so the colours are flattened to r, g, b in row order:
  // 12 pixels give 36 bytes, the upper image's first.
  std::vector<uint8_t> expected;
  for (const auto& c : ColoursOf(upperPixels, upperTable)) expected.insert(expected.end(), c.begin(), c.end());
  for (const auto& c : ColoursOf(lowerPixels, lowerTable)) expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(png.samples, expected);
}

// Covers files refused for their structure, for the host's limits and for damaged image data. Each
// row gets a folder of its own, with an older output already in place, so that a changed output or
// a leftover temporary file can come only from that row's run.
TEST(OpenTest, EachFailureIsOneLineAndLeavesTheExistingOutputAlone) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string cause;
  };
  const std::vector<uint8_t> good = SimpleGif(6, 4, Pattern(24, 4));
  // The six bytes dropped are the trailer, the zero length that ends the sub-blocks and the tail
  // of the codes. Unlike the "short" case below, the file itself ends here, so the message gives
  // the file's length.
  std::vector<uint8_t> cut(good.begin(), good.end() - 6);  // inside the image data, no trailer
  GifBuilder strayBlock;
  // The offset 25 in the expected messages is the first byte after a 6-byte header, a 7-byte
  // screen descriptor and a table of 4 * 3 bytes. A different table size here would shift it.
  strayBlock.Header().Screen({2, 2, FourColours(), 8, 0, 0}).Byte(0x99).Trailer();
  // Band edges are 16-bit in the host block: an image past 32767 cannot be placed.
  GifBuilder farImage;
  // A GIF field is an unsigned 16-bit number, so 40000 is valid in the file itself and only the
  // host's limit rules it out. The descriptor has no image data after it; the expected message
  // still names the edge.
  farImage.Header().Screen({2, 2, FourColours(), 8, 0, 0}).RawImageDescriptor(40000, 0, 2, 2, 0).Trailer();
  GifBuilder wideScreen;
  wideScreen.Header().Screen({40000, 2, FourColours(), 8, 0, 0}).Trailer();
  const Case cases[] = {
      {"png.gif", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0}, "not a GIF file"},
      {"tiny.gif", {'G', 'I', 'F'}, "not a GIF file"},
      {"stray.gif", strayBlock.bytes(), "unknown block (byte 0x99) at byte 25"},
      {"far.gif", farImage.bytes(),
       "image 1 (at byte 25): its right edge (left 40000 + width 2 = 40002) is past the host's "
       "limit of 32767"},
      {"wide.gif", wideScreen.bytes(),
       "canvas 40000 x 2 exceeds the host's limit of 32767 pixels per side"},
      {"cut.gif", cut,
       "truncated file: it ends at byte " + std::to_string(cut.size()) +
           ", inside the data of image 1 (at byte 25)"},
      // The damaged image is the first of two.
      {"short.gif", DamagedThenIntact("short", Pattern(8, 4)),
       "image 1 (at byte 25): truncated file (image data ends early)"},
      {"code.gif", DamagedThenIntact("code", Pattern(8, 4)),
       "image 1 (at byte 25): corrupt image data (bad LZW code)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(dir / c.name, c.bytes);
    // An output from an earlier run. After the failure it must hold the same bytes, which rules
    // out opening it for writing before the input is known to be good.
    WriteBytes(dir / "out.png", kPrecious);
    const ToolRun run = RunTool({"open", dir / c.name, dir / "out.png"});
    EXPECT_EQ(run.status, kFailed);
    const auto lines = run.ErrorLines();
    // An assertion, not an expectation, because lines[0] is read next and an empty list would make
    // that access invalid.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(Contains(lines[0], dir / c.name)) << lines[0];
    EXPECT_TRUE(Contains(lines[0], c.cause)) << lines[0];
    EXPECT_EQ(ReadBytes(dir / "out.png"), kPrecious);
    // Apart from the input and the old output nothing may remain in the folder, so a temporary
    // file that the failed run did not remove fails the test.
    EXPECT_EQ(Others(dir, {c.name, "out.png"}), std::vector<std::string>{});
  }
  // The other half of the rule: where no output existed before, a failed run must not create one,
  // not even an empty one.
  ScratchDir dir;
  const ToolRun missing = RunTool({"open", dir / "absent.gif", dir / "out.png"});
  EXPECT_EQ(missing.status, kFailed);
  EXPECT_TRUE(Contains(missing.err, "absent.gif: cannot open")) << missing.err;
  EXPECT_FALSE(Exists(dir / "out.png"));
}

// Both files keep their second image whole, so its rows must come through exactly. What the
// damaged image leaves on the canvas is not compared, which leaves the decoder free in how much of
// it to keep.
TEST(OpenTest, SalvageKeepsTheImagesAfterTheDamageAndWarns) {
  struct Case {
    const char* kind;
    const char* damage;
  };
  for (const Case c : {Case{"short", "damaged (image data ends early in image 1 at byte 25)"},
                       Case{"code", "damaged (bad LZW code in image 1 at byte 25)"}}) {
    SCOPED_TRACE(c.kind);
    ScratchDir dir;
    const std::vector<uint8_t> lower = {3, 2, 1, 0, 0, 1, 2, 3};
    WriteBytes(dir / "in.gif", DamagedThenIntact(c.kind, lower));
    const ToolRun run = RunTool({"open", "--salvage", dir / "in.gif", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = run.ErrorLines();
    // Two lines are expected: the damage first, then the note that several images were merged. The
    // order matters, as each line is checked by its position.
    ASSERT_EQ(lines.size(), 2u) << run.err;
    EXPECT_TRUE(Contains(lines[0], "warning")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], dir / "in.gif")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], c.damage)) << lines[0];
    // The operator / binds tighter than +, so the path is joined first and the text is then added
    // around it. The same pattern builds expected messages throughout the tests below.
    EXPECT_EQ(lines[1], "zerov: " + dir / "in.gif" + ": 2 images painted onto one canvas, as the host editor reads them");
    const PngContents png = ReadPngContents(dir / "out.png");
    ASSERT_TRUE(png.ok);
    // Lower() steps over eight samples without looking at the size, so the canvas must be known to
    // be complete before it is called.
    ASSERT_EQ(png.samples.size(), 16u);
    EXPECT_EQ(Lower(png.samples), lower);
  }
}

// A file the inventory refuses opens with --salvage as far as it goes; the
// warning names the damage as the failure without --salvage does, and the
// rows kept of the rows declared.
TEST(OpenTest, SalvageOpensACutOrBadlyBlockedFileAsFarAsItGoes) {
  // A 4 x 8 screen shared by all cases: the upper four rows belong to an intact image of index 1,
  // the lower four to an image of index 2 that each case spoils in a different way.
  ScreenSpec screen;
  screen.width = 4;
  screen.height = 8;
  screen.globalTable = GradientTable(4);
  ImageSpec upper;
  upper.width = 4;
  upper.height = 4;
  upper.pixels.assign(16, 1);
  ImageSpec lower = upper;
  lower.top = 4;
  lower.pixels.assign(16, 2);
  GifBuilder head;
  head.Header().Screen(screen).Image(upper);
  // The offset at which the next block starts. The messages are built from it, so changing the
  // screen, its table or the upper image needs no change to the expected texts.
  const size_t upperEnds = head.size();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string damage;  // as the failure without --salvage names it
    const char* rows;
  };
  // Each case extends its own copy of `head`. Appending to `head` itself would carry one case's
  // bytes into the next and make `upperEnds` wrong.
  std::vector<uint8_t> cut = GifBuilder(head).Image(lower).bytes();
  // A descriptor takes ten bytes: the separator, then left, top, width and height of two bytes
  // each, then the flags. Five bytes stop after the top field, so the height of the second image
  // is never known.
  cut.resize(upperEnds + 5);
  // The total counts rows of images whose descriptor could be read. In the first two cases reading
  // stops before the second height, hence 4 of 4; in the third the descriptor is whole and only
  // the code size is refused, hence 4 of 8.
  const std::vector<Case> cases = {
      {"cut", cut,
       "truncated file: it ends at byte " + std::to_string(cut.size()) +
           ", inside the descriptor of image 2 (at byte " + std::to_string(upperEnds) + ")",
       "recovered 4 of 4 rows"},
      {"unknown", GifBuilder(head).Byte(0x99).Image(lower).Trailer().bytes(),
       "unknown block (byte 0x99) at byte " + std::to_string(upperEnds), "recovered 4 of 4 rows"},
      {"refused",
       GifBuilder(head).ImageDescriptor(lower).CodeSize(12).SubBlocks({{1}}).Trailer().bytes(),
       "image 2 (at byte " + std::to_string(upperEnds) +
           "): LZW code size 12 is above the largest, 11",
       "recovered 4 of 8 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(dir / "in.gif", c.bytes);
    // Runs without --salvage first, to pin the wording that the warning must repeat. It must leave
    // no output, so the PNG read at the end can come only from the salvage run.
    const ToolRun plain = RunTool({"open", dir / "in.gif", dir / "out.png"});
    EXPECT_EQ(plain.status, kFailed);
    EXPECT_TRUE(Contains(plain.err, c.damage)) << plain.err;
    EXPECT_FALSE(Exists(dir / "out.png"));

    const ToolRun run = RunTool({"open", "--salvage", dir / "in.gif", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(Contains(lines[0], "warning")) << lines[0];
    // The cause from the plain failure appears word for word inside the parentheses, followed by
    // the row count. Changing the failure text alone, or the warning alone, breaks this.
    EXPECT_TRUE(Contains(lines[0], "damaged (" + c.damage + "; " + c.rows + ")")) << lines[0];
    const PngContents png = ReadPngContents(dir / "out.png");
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.samples.size(), 32u);
    // The upper image as stored, the lower half the backdrop (index 0).
    std::vector<uint8_t> expected(32, 0);
    // The first 16 samples are the four rows of index 1. Any 2 in the result would mean that
    // pixels of the spoiled image had been painted.
    std::fill(expected.begin(), expected.begin() + 16, 1);
    EXPECT_EQ(png.samples, expected);
  }
}

// Where salvage delivers no row of an image, or only some, the warning
// counts the rows kept and the canvas shows the backdrop in their place.
TEST(OpenTest, SalvageShowsTheBackdropWhereNoRowWasDecoded) {
  // 4 x 4, background 2 (green) of four colours; one 2 x 2 image at 1,1,
  // the file ending right after its descriptor.
  const std::vector<uint8_t> cutAfterDescriptor = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x04, 0x00, 0x81, 0x02,
      0x00, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00,
      0xff, 0x2c, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00};
  // The same image at left 32767, whole.
  std::vector<uint8_t> pastTheLimit = cutAfterDescriptor;
  // Byte 25 is the separator of the image descriptor, after 6 + 7 + 12 bytes, so 26 and 27 hold
  // the left position, low byte first: 0x7fff is 32767. With a width of 2 the right edge is 32769,
  // just past the host's limit.
  pastTheLimit[26] = 0xff;
  pastTheLimit[27] = 0x7f;
  for (uint8_t byte : {0x02, 0x02, 0x84, 0x51, 0x00, 0x3b}) pastTheLimit.push_back(byte);
  // A 4 x 4 GIF87a of black and white (background white): two 4 x 2 images,
  // the lower cut after its fourth pixel's code.
  ScreenSpec screen;
  screen.width = 4;
  screen.height = 4;
  screen.globalTable = {{0, 0, 0}, {255, 255, 255}};
  // A background other than 0 is what gives the test its force: a canvas merely filled with zeros
  // would differ from the backdrop expected in the last row.
  screen.backgroundIndex = 1;
  ImageSpec upper;
  upper.width = 4;
  upper.height = 2;
  upper.pixels = {0, 1, 1, 0, 1, 0, 0, 1};
  ImageSpec lower = upper;
  lower.top = 2;
  GifBuilder cutLower;
  cutLower.Header("GIF87a").Screen(screen).Image(upper).ImageDescriptor(lower).CodeSize(2);
  // The first five codes, clear and the pixels 0, 1, 0, 1, take 3 + 3 + 3 + 3 + 4 = 16 bits,
  // exactly two bytes. The width grows to 4 bits once code 7 has been assigned.
  const std::vector<uint8_t> lowerCodes =
      PackCodes({{4, 3}, {0, 3}, {1, 3}, {0, 3}, {1, 4}, {1, 4}, {0, 4}, {1, 4}, {0, 4}, {5, 4}});
  // The length byte promises all the packed bytes but only two follow, so the file ends inside a
  // sub-block. Those two complete the first row of the lower image: with the two upper rows, 3 of
  // 4 are recovered, and the last row shows the background.
  cutLower.Byte(static_cast<uint8_t>(lowerCodes.size())).Bytes({lowerCodes[0], lowerCodes[1]});

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* rows;
    std::vector<uint8_t> samples;
  };
  const std::vector<Case> cases = {
      {"cut after the descriptor", cutAfterDescriptor, "recovered 0 of 2 rows",
       std::vector<uint8_t>(16, 2)},
      {"right edge past the limit", pastTheLimit, "recovered 0 of 2 rows",
       std::vector<uint8_t>(16, 2)},
      {"cut in the second image", cutLower.bytes(), "recovered 3 of 4 rows",
       {0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(dir / "in.gif", c.bytes);
    const ToolRun run = RunTool({"open", "--salvage", dir / "in.gif", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, std::string("; ") + c.rows + ")")) << run.err;
    const PngContents png = ReadPngContents(dir / "out.png");
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.samples, c.samples);
  }
}

// The limit is inclusive: a canvas of 10 x 10 is refused at 99 pixels and accepted at 100. For
// info the refusal concerns the decoding; the listing of the file's structure is still printed,
// although the run fails.
TEST(OpenTest, MaxPixelsRefusesALargerCanvasBeforeReading) {
  ScratchDir dir;
  const std::vector<uint8_t> gif = SimpleGif(10, 10, Pattern(100, 4));
  WriteBytes(dir / "in.gif", gif);
  for (const char* command : {"open", "info"}) {
    SCOPED_TRACE(command);
    // The order matters below: args[2] is the limit, replaced for the second run, and a fifth
    // element is present only for open, so a size of 5 stands for that command.
    std::vector<std::string> args = {command, "--max-pixels", "99", dir / "in.gif"};
    if (std::string(command) == "open") args.push_back(dir / "out.png");
    const ToolRun refused = RunTool(args);
    EXPECT_EQ(refused.status, kFailed);
    ASSERT_EQ(refused.ErrorLines().size(), 1u) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "10 x 10 pixels (needs 100 bytes as indexed colour)"))
        << refused.err;
    EXPECT_TRUE(Contains(refused.err, "limit of 99 pixels")) << refused.err;
    // Info still shows what the file declares.
    EXPECT_EQ(
        refused.out,
        args.size() == 5
            ? ""
            : dir / "in.gif" +
                  ":\n  module: not opened (see the error)\n"
                  "  file: GIF89a, " + std::to_string(gif.size()) + " bytes\n"
                  "  logical screen: 10 x 10, background index 0, aspect byte 0\n"
                  "  global colour table: 4 entries (at byte 13)\n"
                  "  loop count: none\n"
                  "  images: 1 (0 interlaced, 0 with a local colour table, 0 transparent), 100 pixels in all\n"
                  "  image 1 at byte 25: 10 x 10 at 0,0, LZW code size 2\n"
                  "  extensions: 0\n"
                  "  trailer: at byte " + std::to_string(gif.size() - 1) + "\n");
    if (args.size() == 5) {
      EXPECT_FALSE(Exists(dir / "out.png"));
    }
    args[2] = "100";  // exactly the canvas
    const ToolRun accepted = RunTool(args);
    EXPECT_EQ(accepted.status, 0) << accepted.err;
  }
  // Checked after the loop, because only the accepted run of open writes this file; info has no
  // output.
  EXPECT_TRUE(ReadPngContents(dir / "out.png").ok);
}

// The refusal counts as a usage error, not a failed operation. The bytes are compared as well,
// since the status alone would not show whether the source had been truncated first.
TEST(OpenTest, OutputOverTheInputIsRefused) {
  ScratchDir dir;
  const std::vector<uint8_t> gif = SimpleGif(2, 2, {0, 1, 2, 3});
  WriteBytes(dir / "in.gif", gif);
  const ToolRun run = RunTool({"open", dir / "in.gif", dir / "in.gif"});
  EXPECT_EQ(run.status, kUsage);
  EXPECT_TRUE(Contains(run.err, "refusing to write over it")) << run.err;
  EXPECT_EQ(ReadBytes(dir / "in.gif"), gif);
}

// Only the name tells what the user takes the output to be: one named for
// another image format is refused before anything is read, and what was
// there stays.
TEST(OpenTest, AnOutputNamedForAnotherFormatIsAUsageError) {
  // One folder serves all the rows, so a file that any run leaves behind is still there for the
  // listing at the end. No x.jpg is in that list: a refused name must not be created either.
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
  WritePngFixture(dir / "in.png", MakePng(PNG_COLOR_TYPE_GRAY, 8, 2, 2, {1, 2, 3, 4}));
  WriteBytes(dir / "b.GIF", kPrecious);
  WriteBytes(dir / "p2.png", kPrecious);
  struct Case {
    const char* command;
    const char* input;
    const char* output;
    const char* cause;  // "" when the output is written
  };
  // The mixed case of the names is deliberate coverage: b.GIF must be recognised as a GIF name
  // when open refuses it, and written.GIF must be accepted by save. A name without an extension
  // makes no claim and passes.
  const Case cases[] = {
      {"open", "in.gif", "b.GIF", "the name says GIF, but open writes PNG (give it a .png name, or none)"},
      {"save", "in.png", "p2.png", "the name says PNG, but save writes GIF (give it a .gif name, or none)"},
      // Refused before the input is looked at.
      {"open", "missing.gif", "x.jpg", "the name says JPEG, but open writes PNG (give it a .png name, or none)"},
      {"open", "in.gif", "written", ""},
      {"save", "in.png", "written.GIF", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const ToolRun run = RunTool({c.command, dir / c.input, dir / c.output});
    if (*c.cause == '\0') {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(Exists(dir / c.output));
      continue;
    }
    EXPECT_EQ(run.status, kUsage);
    EXPECT_EQ(run.err, "zerov: " + dir / c.output + ": " + c.cause + "\n");
  }
  EXPECT_EQ(ReadBytes(dir / "b.GIF"), kPrecious);
  EXPECT_EQ(ReadBytes(dir / "p2.png"), kPrecious);
  EXPECT_EQ(Others(dir, {"in.gif", "in.png", "b.GIF", "p2.png", "written", "written.GIF"}),
            std::vector<std::string>{});
}

// ------------------------------------------------------------------ info

TEST(InfoTest, PrintsWhatTheModuleReported) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> lines;
  };
  // The image covers only part of the screen, so the whole backdrop is delivered before it. The
  // count of rows delivered can therefore exceed the canvas height: here 6 for a canvas of 4 rows.
  GifBuilder backdrop;  // a 3 x 2 image in a 5 x 4 screen: backdrop rows first
  backdrop.Header().Screen({5, 4, FourColours(), 8, 0, 0});
  ImageSpec small;
  small.left = 1;
  small.top = 1;
  small.width = 3;
  small.height = 2;
  small.pixels = Pattern(6, 4);
  backdrop.Image(small).Trailer();
  GifBuilder rgb;  // two local tables, no global one
  rgb.Header().Screen({2, 2, {}, 8, 0, 0});
  ImageSpec half;
  half.width = 2;
  half.height = 1;
  half.localTable = {{1, 1, 1}, {2, 2, 2}};
  half.pixels = {0, 1};
  ImageSpec otherHalf = half;
  otherHalf.top = 1;
  rgb.Image(half).Image(otherHalf).Trailer();
  const Case cases[] = {
      {"plain.gif", SimpleGif(7, 5, Pattern(35, 4), 17),
       {"  canvas: 7 x 5", "  colour mode: indexed", "  resolution: 72 x 36 dpi",
        "  palette: 4 entries (global colour table)", "  rows delivered: 5"}},
      {"backdrop.gif", backdrop.bytes(),
       {"  canvas: 5 x 4", "  colour mode: indexed", "  resolution: not given",
        "  palette: 4 entries (global colour table)", "  rows delivered: 6"}},  // 4 backdrop + 2
      {"rgb.gif", rgb.bytes(),
       {"  canvas: 2 x 2", "  colour mode: RGB", "  resolution: not given",
        "  palette: no global colour table", "  rows delivered: 4"}},  // 2 backdrop + 1 + 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(dir / c.name, c.bytes);
    const ToolRun run = RunTool({"info", dir / c.name});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected = dir / c.name + ":\n";
    for (const auto& line : c.lines) expected += line + "\n";
    // The module's view first, then what the file holds.
    EXPECT_EQ(run.out.substr(0, expected.size()), expected);
    // The 8 is the length of "  file: ", so the listing of the file must begin directly after the
    // last expected line, with nothing between the two parts.
    EXPECT_EQ(run.out.compare(expected.size(), 8, "  file: "), 0) << run.out;
  }
}

// The bad file comes first on purpose: output for the good one proves that the run went on. One
// failure is enough to make the status of the whole run a failure.
TEST(InfoTest, GoesOnPastAFailedFileAndFailsOverall) {
  ScratchDir dir;
  WriteBytes(dir / "good.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
  WriteBytes(dir / "bad.gif", {'n', 'o', 'p', 'e', '!', '!', '!'});
  const ToolRun run = RunTool({"info", dir / "bad.gif", dir / "good.gif"});
  EXPECT_EQ(run.status, kFailed);
  EXPECT_TRUE(Contains(run.err, "bad.gif: not a GIF file")) << run.err;
  EXPECT_TRUE(Contains(run.out, dir / "good.gif:\n  canvas: 2 x 2\n")) << run.out;
}

// ------------------------------------------------------------------ save

struct SaveCase {
  const char* name;
  PngFixture png;
  std::vector<Triple> colours;  // what the GIF must show
  bool warns;                   // transparency dropped
};

// Builds every PNG together with the colours a viewer should see, computed without the tool. The
// colours are listed pixel by pixel from the top left, the order in which the decoded GIF is
// compared.
std::vector<SaveCase> SaveCases() {
  std::vector<SaveCase> cases;
  const std::vector<Triple> palette = {{200, 0, 0}, {0, 0, 0}, {0, 200, 0}, {0, 0, 200}, {0, 0, 0}};
  // Uses the first `entries` colours of the shared palette, so `entries` must not exceed 5 nor 2
  // to the power of `depth`, or an index would not fit its sample. Whatever `trns` holds, the
  // expected colours are the plain palette entries: the saved image loses its transparency and the
  // run warns.
  auto paletteCase = [&](const char* name, int depth, size_t entries, std::vector<uint8_t> trns) {
    PngFixture png{PNG_COLOR_TYPE_PALETTE, depth, 5, 3, {}, {}, trns};
    png.palette.assign(palette.begin(), palette.begin() + static_cast<long>(entries));
    std::vector<Triple> colours;
    for (int i = 0; i < 15; ++i) {
      // With five entries the first row reads 0, 3, 1, 4, 2 and the next starts at 1, so all
      // entries are used and rows differ. With three entries i * 3 drops out, and the rows are
      // plain 0, 1 and 2.
      png.samples.push_back(static_cast<uint16_t>((i * 3 + i / 5) % entries));
      colours.push_back(png.palette[png.samples.back()]);
    }
    cases.push_back({name, png, colours, !trns.empty()});
  };
  // Index 4 repeats black past the last non-black entry: it must stay black.
  paletteCase("palette8", 8, 5, {});
  paletteCase("palette4", 4, 5, {});
  paletteCase("palette2", 2, 3, {});
  paletteCase("palette1", 1, 2, {});
  paletteCase("palette-trns", 8, 5, {0, 255, 128});

  // `sample` gives the value stored in the PNG at its own depth, `level` the 8-bit gray the GIF
  // must show for it. Keeping them apart lets a row state the scaling it expects. Both are plain
  // function pointers, so the lambdas passed in cannot capture anything.
  auto grayCase = [&](const char* name, int colorType, int depth, uint16_t (*sample)(int),
                      uint8_t (*level)(int), std::vector<uint8_t> trns) {
    PngFixture png{colorType, depth, 6, 4, {}, {}, trns};
    std::vector<Triple> colours;
    for (int i = 0; i < 24; ++i) {
      png.samples.push_back(sample(i));
      // Alpha follows its gray sample directly. It alternates between opaque, 255 or 65535 by
      // depth, and fully transparent, while the expected gray ignores it: dropped transparency
      // must not blend or blacken a pixel.
      if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png.samples.push_back(static_cast<uint16_t>(i % 2 ? 0 : (1 << depth) - 1));
      const uint8_t v = level(i);
      colours.push_back({v, v, v});
    }
    cases.push_back({name, png, colours, !trns.empty() || colorType == PNG_COLOR_TYPE_GRAY_ALPHA});
  };
  grayCase("gray8", PNG_COLOR_TYPE_GRAY, 8, [](int i) { return uint16_t(i * 11 % 256); },
           [](int i) { return uint8_t(i * 11 % 256); }, {});
  // 1-bit gray is a bitmap: 0 black, 1 white in the PNG.
  grayCase("gray1", PNG_COLOR_TYPE_GRAY, 1, [](int i) { return uint16_t(i % 3 == 0); },
           [](int i) { return uint8_t(i % 3 == 0 ? 255 : 0); }, {});
  // Low depths must be stretched to the full range: 2-bit samples by 85, as 3 * 85 = 255, and the
  // 4-bit samples below by 17, as 15 * 17 = 255.
  grayCase("gray2", PNG_COLOR_TYPE_GRAY, 2, [](int i) { return uint16_t(i % 4); },
           [](int i) { return uint8_t(i % 4 * 85); }, {});
  grayCase("gray4", PNG_COLOR_TYPE_GRAY, 4, [](int i) { return uint16_t(i % 16); },
           [](int i) { return uint8_t(i % 16 * 17); }, {});
  // Multiplying by 257 puts the same byte in both halves of the sample, so 230 is stored as 59110.
  // Keeping the high byte and rounding to 8 bits then agree, and the test does not depend on which
  // is used.
  grayCase("gray16", PNG_COLOR_TYPE_GRAY, 16, [](int i) { return uint16_t(i * 10 * 257); },
           [](int i) { return uint8_t(i * 10); }, {});
  grayCase("gray8-trns", PNG_COLOR_TYPE_GRAY, 8, [](int i) { return uint16_t(i * 5); },
           [](int i) { return uint8_t(i * 5); }, {0});
  grayCase("gray-alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, [](int i) { return uint16_t(255 - i); },
           [](int i) { return uint8_t(255 - i); }, {});
  grayCase("gray-alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, [](int i) { return uint16_t(i * 257); },
           [](int i) { return uint8_t(i); }, {});
  return cases;
}

TEST(SaveTest, PaletteAndGrayPngsSaveAsTheirColours) {
  if (!HaveGifOracle()) GTEST_SKIP() << "giflib is not available to decode the saved GIFs";
  for (const auto& c : SaveCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WritePngFixture(dir / "in.png", c.png);
    const ToolRun run = RunTool({"save", dir / "in.png", dir / "out.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    // An image without transparency must save silently; one with it gives a single warning and
    // still succeeds.
    if (c.warns) {
      ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
      EXPECT_TRUE(Contains(run.err, "warning")) << run.err;
      EXPECT_TRUE(Contains(run.err, "transparency dropped")) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    const GifContents gif = DecodeGifWithOracle(dir / "out.gif");
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.width, c.png.width);
    EXPECT_EQ(gif.height, c.png.height);
    EXPECT_EQ(gif.colors, c.colours);
    EXPECT_EQ(Others(dir, {"in.png", "out.gif"}), std::vector<std::string>{});
  }
}

// Pixels whose index is past the palette are counted in a warning and saved
// as the black the palette is padded with.
TEST(SaveTest, IndicesPastThePaletteAreCountedAndSavedBlack) {
  if (!HaveGifOracle()) GTEST_SKIP() << "giflib is not available to decode the saved GIFs";
  ScratchDir dir;
  const std::vector<Triple> palette = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}};
  // Four of the twelve indices, 200, 255, 3 and 200, are out of range. The 3 tests the boundary,
  // being the first index past three entries. A bit depth of 8 is needed for such values to be
  // stored at all.
  const std::vector<uint16_t> indices = {0, 1, 2, 200, 1, 255, 2, 0, 3, 200, 1, 2};
  WritePngFixture(dir / "in.png", MakePng(PNG_COLOR_TYPE_PALETTE, 8, 4, 3, indices, palette));
  std::vector<Triple> colours;
  for (uint16_t index : indices) colours.push_back(index < palette.size() ? palette[index] : Triple{0, 0, 0});
  const ToolRun run = RunTool({"save", dir / "in.png", dir / "out.gif"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zerov: warning: " + dir / "in.png" +
                         ": 4 pixels have an index past the 3 entries of the palette (invalid colormap index), "
                         "taken as black\n");
  const GifContents gif = DecodeGifWithOracle(dir / "out.gif");
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_EQ(gif.colors, colours);
}

// A PNG cut inside its image data fails naming where it ends; with
// --salvage, save and estimate go on and warn which rows are made up, which
// the GIF shows black, every row above them as the file has it.
TEST(SaveTest, ACutPngFailsOrIsSavedWithItsMadeUpRowsNamed) {
  if (!HaveGifOracle()) GTEST_SKIP() << "giflib is not available to decode the saved GIFs";
  ScratchDir dir;
  constexpr int kWidth = 40, kHeight = 30;
  std::vector<uint16_t> levels;
  // The levels run from 1 to 255 and are never 0, so a black pixel in the result can only belong
  // to a made-up row.
  for (int i = 0; i < kWidth * kHeight; ++i) levels.push_back(static_cast<uint16_t>(1 + (i * 37 + i / 7) % 255));
  WritePngFixture(dir / "whole.png", MakePng(PNG_COLOR_TYPE_GRAY, 8, kWidth, kHeight, levels));
  std::vector<uint8_t> cut = ReadBytes(dir / "whole.png");
  cut.resize(cut.size() * 2 / 3);  // inside the image data, which is most of the file
  WriteBytes(dir / "cut.png", cut);
  const std::string cause = "truncated PNG file (it ends at byte " + std::to_string(cut.size()) + ")";
  const ToolRun refused = RunTool({"save", dir / "cut.png", dir / "out.gif"});
  EXPECT_EQ(refused.status, kFailed);
  EXPECT_EQ(refused.err, "zerov: " + dir / "cut.png" + ": " + cause + "\n");
  EXPECT_FALSE(Exists(dir / "out.gif"));

  const ToolRun saved = RunTool({"save", "--salvage", dir / "cut.png", dir / "out.gif"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  // Where the intact rows end depends on how the data was compressed, so the row is taken from the
  // message and then checked against the pixels. It must be above zero: some rows have to be real,
  // and the row is multiplied as an unsigned size below.
  const int first = FirstMadeUpRow(saved.err);
  ASSERT_GT(first, 0) << saved.err;
  EXPECT_EQ(saved.err, "zerov: warning: " + dir / "cut.png" + ": " + cause + "; rows " + std::to_string(first) +
                           " to 29 of 30 are made up\n");
  const GifContents gif = DecodeGifWithOracle(dir / "out.gif");
  ASSERT_TRUE(gif.ok) << gif.error;
  ASSERT_EQ(gif.colors.size(), levels.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    // Pixels before the first made-up row keep their level, the rest must be black. If row 18 were
    // the first one made up, the 720 pixels below index 40 * 18 would be compared with the source.
    const auto level = static_cast<uint8_t>(i < size_t{kWidth} * first ? levels[i] : 0);
    ASSERT_EQ(gif.colors[i], (Triple{level, level, level})) << "pixel " << i << " of row " << i / kWidth;
  }

  const ToolRun estimated = RunTool({"estimate", "--salvage", dir / "cut.png"});
  EXPECT_EQ(estimated.status, 0) << estimated.err;
  // The estimate reads the same damaged file, so its warning must match that of save to the byte.
  EXPECT_EQ(estimated.err, saved.err);
}

TEST(SaveTest, OutputThatIsTheInputIsRefused) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  const PngFixture png = MakePng(PNG_COLOR_TYPE_GRAY, 8, 2, 2, {1, 2, 3, 4});
  WritePngFixture(dir / "in.png", png);
  // With -o the output name is derived from the input: a file already ending in .gif inside the
  // target folder maps onto itself. The name gives no hint, as the contents are a PNG.
  WritePngFixture(dir / "sub/pic.gif", png);  // a PNG under a GIF name
  ASSERT_EQ(symlink((dir / "in.png").c_str(), (dir / "soft.gif").c_str()), 0);
  // A hard link has a path of its own and nothing to resolve, unlike the symbolic link above, so
  // comparing names cannot reveal it; the two have to be recognised as the same file on disk.
  ASSERT_EQ(link((dir / "in.png").c_str(), (dir / "hard.gif").c_str()), 0);
  const std::vector<uint8_t> original = ReadBytes(dir / "in.png");
  const std::vector<std::vector<std::string>> cases = {
      {"save", dir / "in.png", dir / "in.png"},
      {"save", dir / "in.png", dir / "soft.gif"},
      {"save", dir / "in.png", dir / "hard.gif"},
      {"save", dir / "sub/pic.gif", "-o", dir / "sub"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kUsage);
    EXPECT_TRUE(Contains(run.err, "refusing to write over it")) << run.err;
    EXPECT_EQ(ReadBytes(dir / "in.png"), original);
  }
  EXPECT_EQ(ReadPngContents(dir / "sub/pic.gif").samples, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A picture the tool encodes whole: the size expected is the saved GIF's
// own. The module's bounds follow: the colour table and 16 bytes, and two
// bytes per 16 pixels' worth of (2^bits + 1) per row above that.
TEST(EstimateTest, PrintsTheSizeExpectedAndTheModulesBounds) {
  struct Case {
    const char* name;
    PngFixture png;
    // The bits per pixel of the GIF's table, which has 2 to that power entries. Five palette
    // entries need 3 bits and so a table of 8.
    int bits;
  };
  const Case cases[] = {
      {"gray", MakePng(PNG_COLOR_TYPE_GRAY, 8, 9, 4, std::vector<uint16_t>(36, 7)), 8},
      {"bitmap", MakePng(PNG_COLOR_TYPE_GRAY, 1, 20, 3, std::vector<uint16_t>(60, 1)), 1},
      {"palette", MakePng(PNG_COLOR_TYPE_PALETTE, 8, 5, 5, std::vector<uint16_t>(25, 2),
                          {{9, 9, 9}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WritePngFixture(dir / "in.png", c.png);
    const ToolRun run = RunTool({"estimate", dir / "in.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(RunTool({"save", dir / "in.png", dir / "out.gif"}).status, 0);
    const size_t saved = ReadBytes(dir / "out.gif").size();
    // For the gray picture the lower bound is 3 * 256 + 16 = 784. Each row adds 2 * ((9 * 257 +
    // 15) / 16) = 290 bytes, where adding 15 rounds the division up, so four rows give an upper
    // bound of 1944.
    const long low = 3L * (1 << c.bits) + 16;
    const long high = low + c.png.height * 2L * ((c.png.width * ((1L << c.bits) + 1) + 15) / 16);
    EXPECT_EQ(run.out, dir / "in.png" + ": " + std::to_string(saved) + " bytes exactly (the module's bounds: " +
                           std::to_string(low) + " to " + std::to_string(high) + " bytes)\n");
  }
}

// An 8-bit gray picture of width x height whose pixel (x, y) is x + y
// (modulo 256): every row differs from the one above, and the PNG, each row
// filtered as its differences, is a few hundred kilobytes whatever the size.
void WriteDiagonalGrayPng(const std::string& path, int width, int height) {
  // The function returns void because the ASSERT macros need it. They leave only this function, so
  // the caller goes on after a failure and notices it when the tool reads the file.
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The SUB filter stores the difference from the pixel to the left, which is 1 everywhere after
  // the first pixel, even where the level wraps from 255 to 0. Rows then compress well at the
  // fastest level set below.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // One row is reused for the whole picture, so memory use stays at `width` bytes. The cast to
  // png_byte performs the modulo: x + y = 300 is stored as 44.
  std::vector<png_byte> row(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = static_cast<png_byte>(x + y);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what is still buffered, so a full disk may show up only here. It must follow
  // png_write_end(), which writes the last chunks through the same stream.
  ASSERT_EQ(std::fclose(out), 0);
}

// 8192 x 8192 gray levels: the module's upper bound passes 2^31 - 1 and is
// clamped there; the tool encodes a sample of one row in eight, and the size
// it expects comes within 10 % of the saved GIF's.
TEST(EstimateTest, ALargePictureIsSampledAndItsClampedBoundSaid) {
  // By the formula of the previous test the upper bound is 784 + 8192 * 2 * 131584 = 2155873040,
  // above 2147483647. The tool must therefore print "more than 2 GiB" in place of a number.
  ScratchDir dir;
  WriteDiagonalGrayPng(dir / "large.png", 8192, 8192);
  const ToolRun run = RunTool({"estimate", dir / "large.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  long expected = -1;
  char rest[128] = "";
  // Both fields must be parsed, so an answer in the form "bytes exactly" fails here instead of
  // leaving `expected` at -1. The width 127 leaves room in `rest` for the terminating zero.
  ASSERT_EQ(std::sscanf(run.out.c_str() + (dir / "large.png: ").size(), "about %ld bytes, %127[^\n]", &expected, rest),
            2)
      << run.out;
  // 2^26 / 8 pixels in runs of two rows: 512 runs.
  EXPECT_EQ(std::string(rest), "from 1024 of its 8192 rows (the module's bounds: 784 bytes to more than 2 GiB)");
  ASSERT_EQ(RunTool({"save", dir / "large.png", dir / "large.gif"}).status, 0);
  const double saved = static_cast<double>(ReadBytes(dir / "large.gif").size());
  EXPECT_LE(std::fabs(expected - saved) / saved, 0.10) << "expected " << expected << ", saved " << saved;
}

// The sample's saves poll the cancel check once per row, as a save does.
TEST(EstimateTest, CancelledEstimateExitsWith130) {
  ScratchDir dir;
  WritePngFixture(dir / "in.png", MakePng(PNG_COLOR_TYPE_GRAY, 8, 8, 60, std::vector<uint16_t>(480, 9)));
  // The picture has 60 rows, so a cancel after five polls falls inside the work. Nothing may
  // appear on standard output then, as a partial estimate could be taken for a result.
  const ToolRun cancelled = RunTool({"estimate", dir / "in.png"}, {"ZEROV_TEST_CANCEL_AFTER=5"});
  EXPECT_EQ(cancelled.status, kCancelled);
  EXPECT_TRUE(Contains(cancelled.err, "in.png: cancelled")) << cancelled.err;
  EXPECT_EQ(cancelled.out, "");
  // With a count far above the number of polls the hook never fires, which shows that the cancel,
  // and not the presence of the variable, ended the run above.
  EXPECT_EQ(RunTool({"estimate", dir / "in.png"}, {"ZEROV_TEST_CANCEL_AFTER=100000"}).status, 0);
}

// ------------------------------------------------------------------ cancel

TEST(CancelTest, CancelledRunsExitWith130AndWriteNothing) {
  // An interlaced image travels one row per read-continue, and a save polls
  // once per row: both give the hook many polls to stop at.
  struct Case {
    const char* command;
    // Kept as text because it goes straight into an environment variable. "0" stops at the very
    // first poll, "100000" is never reached.
    const char* pollsBeforeCancel;
    int status;
  };
  const Case cases[] = {
      {"open", "0", kCancelled},    {"open", "1", kCancelled},  {"open", "30", kCancelled},
      {"open", "100000", 0},        {"save", "0", kCancelled},  {"save", "25", kCancelled},
      {"save", "100000", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " after " + c.pollsBeforeCancel);
    ScratchDir dir;
    // The last two arguments ask for no aspect ratio and for an interlaced image. The interlacing
    // is essential, as it makes the tool poll row by row, so that 30 polls fall in the middle of
    // the 60 rows.
    WriteBytes(dir / "in.gif", SimpleGif(8, 60, Pattern(480, 4), 0, true));
    WritePngFixture(dir / "in.png", MakePng(PNG_COLOR_TYPE_GRAY, 8, 8, 60, std::vector<uint16_t>(480, 9)));
    const bool open = std::string(c.command) == "open";
    const std::string output = dir / (open ? "out.png" : "out.gif");
    WriteBytes(output, kPrecious);
    const ToolRun run = RunTool({c.command, dir / (open ? "in.gif" : "in.png"), output},
                                {std::string("ZEROV_TEST_CANCEL_AFTER=") + c.pollsBeforeCancel});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(Others(dir, {"in.gif", "in.png", open ? "out.png" : "out.gif"}), std::vector<std::string>{});
    if (c.status == kCancelled) {
      EXPECT_TRUE(Contains(run.err, "cancelled")) << run.err;
      EXPECT_EQ(ReadBytes(output), kPrecious);
    } else {
      // The counterpart of the check above: a completed run must really replace the old output, or
      // the cancelled cases could pass with a tool that never writes.
      EXPECT_NE(ReadBytes(output), kPrecious);
    }
  }
}

// ------------------------------------------------------------------ many files

TEST(ParallelTest, SeveralInputsConvertIntoTheOutputFolder) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "png").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "gif").c_str(), 0755), 0);
  std::vector<std::string> openArgs = {"open", "-j", "3", "-o", dir / "png"};
  std::vector<std::vector<uint8_t>> sources;
  for (int i = 0; i < 7; ++i) {
    // The sizes run from 5 x 3 to 11 x 15 and no two are alike, so results swapped between threads
    // cannot pass the comparison.
    const uint16_t width = static_cast<uint16_t>(5 + i), height = static_cast<uint16_t>(3 + 2 * i);
    sources.push_back(Pattern(size_t{width} * height, 1 + i % 4));
    const std::string name = dir / ("f" + std::to_string(i) + ".gif");
    WriteBytes(name, SimpleGif(width, height, sources.back()));
    openArgs.push_back(name);
  }
  // A header and a single byte more. It fails among good inputs, and must cost only its own
  // output: the other seven files are still converted and one error line names the culprit.
  WriteBytes(dir / "broken.gif", {'G', 'I', 'F', '8', '9', 'a', 1});
  openArgs.push_back(dir / "broken.gif");

  const ToolRun opened = RunTool(openArgs);
  EXPECT_EQ(opened.status, kFailed);
  const auto lines = opened.ErrorLines();
  ASSERT_EQ(lines.size(), 1u) << opened.err;
  EXPECT_TRUE(Contains(lines[0], "broken.gif")) << lines[0];
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const PngContents png = ReadPngContents(dir / ("png/f" + std::to_string(i) + ".png"));
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.samples, sources[i]);
  }
  EXPECT_FALSE(Exists(dir / "png/broken.png"));

  // And back: the PNGs just written save as GIFs on two threads.
  std::vector<std::string> saveArgs = {"save", "-o", dir / "gif", "--jobs=2"};
  for (int i = 0; i < 7; ++i) saveArgs.push_back(dir / ("png/f" + std::to_string(i) + ".png"));
  const ToolRun saved = RunTool(saveArgs);
  ASSERT_EQ(saved.status, 0) << saved.err;
  // The save itself has been checked by its status. Without giflib only the comparison of the
  // pixels is left out.
  if (!HaveGifOracle()) return;
  const ColorTable table = FourColours();
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    const GifContents gif = DecodeGifWithOracle(dir / ("gif/f" + std::to_string(i) + ".gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    // Colours are compared, not indices, since the trip through PNG and back may change the
    // palette while the picture stays the same.
    EXPECT_EQ(gif.colors, ColoursOf(sources[i], table));
  }
}

TEST(ParallelTest, CollidingOutputsAreAUsageError) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  WriteBytes(dir / "a/x.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
  WriteBytes(dir / "b/x.gif", SimpleGif(2, 2, {3, 2, 1, 0}));
  // Both inputs map to out/x.png. The clash has to be found before any work starts: neither file
  // may be written, or the outcome would depend on which job finished last.
  const ToolRun run = RunTool({"open", dir / "a/x.gif", dir / "b/x.gif", "-o", dir / "out"});
  EXPECT_EQ(run.status, kUsage);
  EXPECT_TRUE(Contains(run.err, "would be written for both")) << run.err;
  EXPECT_FALSE(Exists(dir / "out/x.png"));
}

// ------------------------------------------------------------------ progress

TEST(ProgressTest, BarOnlyWhenStderrIsATerminal) {
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(16, 300, Pattern(4800, 4)));
  // The carriage return expected in front of the file name is what redraws the bar on one line. In
  // a pipe or log such redraws would pile up, so the second run must leave standard error empty.
  const ToolRun terminal = RunToolOnTerminal({"open", dir / "in.gif", dir / "tty.png"});
  EXPECT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_TRUE(Contains(terminal.err, "\rin.gif  [")) << terminal.err;
  EXPECT_TRUE(Contains(terminal.err, "100%")) << terminal.err;
  const ToolRun piped = RunTool({"open", dir / "in.gif", dir / "pipe.png"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(ReadPngContents(dir / "tty.png").samples, ReadPngContents(dir / "pipe.png").samples);
}

// On a terminal the progress line names the file and shows its rows, speed
// and time left.
TEST(ProgressTest, LineNamesTheFileAndItsRows) {
  ScratchDir dir;
  const int height = 3000;
  WriteBytes(dir / "tall.gif", SimpleGif(40, height, Pattern(40 * height, 4)));
  const ToolRun run = RunToolOnTerminal({"open", dir / "tall.gif", dir / "tall.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "\rtall.gif  [")) << run.err;
  EXPECT_TRUE(Contains(run.err, "/" + std::to_string(height) + " rows")) << run.err;
  EXPECT_TRUE(Contains(run.err, " rows/s ")) << run.err;
  EXPECT_TRUE(Contains(run.err, " left")) << run.err;

  ASSERT_EQ(RunTool({"save", dir / "tall.png", dir / "a.gif"}).status, 0);
  ASSERT_EQ(RunTool({"save", dir / "tall.png", dir / "b.gif"}).status, 0);
  // With more than one input the line is expected to count finished files. The outputs a.png and
  // b.png are new names in the same folder, so no output collides with an input.
  const ToolRun two = RunToolOnTerminal({"open", "-j", "2", dir / "a.gif", dir / "b.gif", "-o", dir.path()});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(Contains(two.err, " 2/2 files ")) << two.err;
}

// ------------------------------------------------------------------ module

TEST(ModuleTest, AboutPrintsTheAboutBoxTexts) {
  const ToolRun run = RunTool({"about"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "CompuServe\xC2\xA9 GIF file handler\n")) << run.out;
  // The newlines on both sides require the version to stand on a line of its own.
  EXPECT_TRUE(Contains(run.out, "\n3.0.4\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Graphics Interchange Format\n")) << run.out;
}

// --version: the tool's version and the module's, what the tool was built
// with and the licence that follows; without a module, the tool's lines
// and a failure naming why.
TEST(VersionTest, NamesToolModuleAndLicence) {
  const ToolRun run = RunTool({"--version"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string toolFolder = std::string(ZEROV_CLI_PATH).substr(0, std::string(ZEROV_CLI_PATH).rfind('/'));
  // rfind with position 0 tests only the start of the text, so the comparison with 0 means "begins
  // with". The prefix stops at the open parenthesis and leaves the details after it unchecked.
  EXPECT_EQ(run.out.rfind("zerov 3.0.4\nmodule: " + toolFolder + "/ZEROV.ZKI 3.0.4 (", 0), 0u) << run.out;
  EXPECT_TRUE(Contains(run.out, ZEROV_HAVE_QUANTIZER ? "colour quantizer: libimagequant 2." : "colour quantizer: not built in"))
      << run.out;
  // Compares two truth values: the GPL notice must be present when the quantizer is built in and
  // absent when it is not. A test for presence alone would miss a notice printed without cause.
  EXPECT_EQ(Contains(run.out, "distributed\nunder the GPL-3.0"), ZEROV_HAVE_QUANTIZER) << run.out;
  EXPECT_TRUE(Contains(run.out, "MIT")) << run.out;

  ScratchDir dir;
  const ToolRun missing = RunTool({"--version"}, {"ZEROV_MODULE=" + dir / "none.zki"});
  EXPECT_EQ(missing.status, kFailed);
  // The line about the quantizer follows the tool's version directly, so no module line is printed
  // for a module that could not be loaded, yet the tool's own lines still come out before the
  // failure.
  EXPECT_EQ(missing.out.rfind("zerov 3.0.4\ncolour quantizer: ", 0), 0u) << missing.out;
  EXPECT_TRUE(Contains(missing.err, dir / "none.zki")) << missing.err;
}

TEST(ModuleTest, ModulesShowsWhereTheModuleCameFrom) {
  const ToolRun beside = RunTool({"modules"});
  ASSERT_EQ(beside.status, 0) << beside.err;
  const std::string toolFolder = std::string(ZEROV_CLI_PATH).substr(0, std::string(ZEROV_CLI_PATH).rfind('/'));
  EXPECT_EQ(beside.out.rfind("module: " + toolFolder + "/ZEROV.ZKI\n", 0), 0u) << beside.out;
  EXPECT_TRUE(Contains(beside.out, "\nformat: ")) << beside.out;
  // The option --module without a value and without files must print the same as the modules
  // command, so the texts are compared whole.
  EXPECT_EQ(RunTool({"info", "--module"}).out, beside.out);

  const ToolRun chosen = RunTool({"modules", "--module", ZEROV_MODULE_PATH});
  ASSERT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(chosen.out.rfind(std::string("module: ") + ZEROV_MODULE_PATH + "\n", 0), 0u) << chosen.out;

  ScratchDir dir;
  const std::string absent = dir / "ZEROV.ZKI";
  const ToolRun fromEnvironment = RunTool({"modules"}, {"ZEROV_MODULE=" + absent});
  EXPECT_EQ(fromEnvironment.status, kFailed);
  EXPECT_TRUE(Contains(fromEnvironment.err, "cannot load module " + absent)) << fromEnvironment.err;
  // The variable names a file that does not exist, so this run can succeed only if the option
  // takes precedence over it.
  const ToolRun optionWins =
      RunTool({"modules", "--module", ZEROV_MODULE_PATH}, {"ZEROV_MODULE=" + absent});
  EXPECT_EQ(optionWins.status, 0) << optionWins.err;
}

TEST(UsageTest, MistakesExitWith2AndSayHowToGetHelp) {
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
  // The third row gives two inputs and an output without -o, where the last name cannot be taken
  // for a folder. The sixth shows that the job count starts at 1, the last that an option is
  // refused by a command that has no use for it.
  const std::vector<std::vector<std::string>> cases = {
      {"transmogrify"},
      {"open", dir / "in.gif"},
      {"open", dir / "in.gif", dir / "in2.gif", dir / "out.png"},
      {"open", dir / "in.gif", "-o", dir / "missing-folder"},
      {"open", dir / "in.gif", dir.path()},  // output is a folder
      {"open", dir / "in.gif", dir / "out.png", "-j", "0"},
      {"about", "--salvage"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kUsage);
    EXPECT_EQ(run.ErrorLines().size(), 1u) << run.err;
    // A usage error must be found before any output is started, so after every row the folder
    // still holds just the input.
    EXPECT_EQ(Others(dir, {"in.gif"}), std::vector<std::string>{});
  }
  const ToolRun help = RunTool({"--help"});
  // Help that was asked for is a success and goes to standard output, unlike the single line on
  // standard error that a mistake gives.
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Contains(help.out, "Exit status: 0 ok, 1 an operation failed, 2 usage error, 130 interrupted"));
}

}  // namespace
}  // namespace zerov::test
