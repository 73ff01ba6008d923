// What the host's walk tells of a file beyond its blocks' places: each
// image's graphic control, the loop count, comments and other extensions;
// and the images whose end code comes before all their pixels, which the
// module opens without a word: told by the count of their codes, held
// against the module's own canvas, and skipped where the band that ends an
// image shows it whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "gif_structure.h"
#include "support/gif_builder.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using driver::CodesEnd;
using driver::GifStructure;
using driver::WalkGifBytes;

GifStructure Walk(const GifBuilder& gif) { return WalkGifBytes(gif.bytes().data(), gif.size()); }

ImageSpec Filled(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t index) {
  ImageSpec image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  image.pixels.assign(size_t{width} * height, index);
  return image;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The application extension of `identifier` with `payloads` after it.
GifBuilder& Application(GifBuilder& gif, const std::string& identifier,
                        std::vector<std::vector<uint8_t>> payloads) {
  payloads.insert(payloads.begin(), Bytes(identifier));
  return gif.Extension(0xFF, payloads);
}

TEST(ImageFactsTest, TheWalkTellsEachImagesControlAndTheFilesExtensions) {
  GifBuilder gif;
  gif.Header().Screen({8, 8, GradientTable(4), 8, 0, 0});
  const int64_t comment = static_cast<int64_t>(gif.size());
  gif.Comment("made by hand");
  const int64_t loop = static_cast<int64_t>(gif.size());
  Application(gif, "NETSCAPE2.0", {{1, 3, 0}});
  const int64_t secondLoop = static_cast<int64_t>(gif.size());
  Application(gif, "NETSCAPE2.0", {{1, 9, 0}});  // the last count is the one viewers take
  const int64_t firstControl = static_cast<int64_t>(gif.size());
  gif.GraphicControl(0x00, 99, 0);             // replaced by the next one before the image
  const int64_t control = static_cast<int64_t>(gif.size());
  gif.GraphicControl((2 << 2) | 0x02 | 0x01, 7, 3);  // background, user input, transparent 3
  gif.Image(Filled(0, 0, 8, 8, 1));
  gif.GraphicControl(1 << 2, 250, 0);          // keep, no transparency
  gif.Image(Filled(0, 0, 4, 4, 2));
  const int64_t unknown = static_cast<int64_t>(gif.size());
  gif.Extension(0x99, {{1, 2, 3}});
  const int64_t beforeText = static_cast<int64_t>(gif.size());
  gif.GraphicControl(0x01, 5, 1);              // the next image's, across the plain text, as viewers take it
  gif.Extension(0x01, {std::vector<uint8_t>(12, 0), Bytes("hi")});
  gif.Image(Filled(0, 0, 2, 2, 3));
  const int64_t xmp = static_cast<int64_t>(gif.size());
  Application(gif, "XMP DataXMP", {Bytes("<x/>")});
  gif.Extension(0xF9, {{0x01, 1}});            // too short to hold its fields
  gif.Image(Filled(0, 0, 2, 2, 1)).Trailer();

  const GifStructure walked = Walk(gif);
  ASSERT_EQ(walked.images.size(), 4u);
  const driver::GifControl& first = walked.images[0].control;
  EXPECT_EQ(first.offset, control);
  EXPECT_NE(first.offset, firstControl);
  EXPECT_EQ(first.disposal, 2);
  EXPECT_TRUE(first.userInput);
  EXPECT_EQ(first.delay, 7);
  EXPECT_EQ(first.transparentIndex, 3);
  const driver::GifControl& second = walked.images[1].control;
  EXPECT_EQ(second.disposal, 1);
  EXPECT_FALSE(second.userInput);
  EXPECT_EQ(second.delay, 250);
  EXPECT_EQ(second.transparentIndex, -1);
  EXPECT_EQ(walked.images[2].control.offset, beforeText);
  EXPECT_EQ(walked.images[2].control.transparentIndex, 1);
  EXPECT_EQ(walked.images[3].control.offset, -1);
  EXPECT_EQ(walked.transparentCount, 2);
  EXPECT_EQ(walked.delayTotal, 262);

  EXPECT_EQ(walked.loopCount, 9);
  EXPECT_EQ(walked.loopOffset, secondLoop);
  EXPECT_EQ(walked.loopExtension, "NETSCAPE2.0");

  EXPECT_EQ(walked.extensionCount, 11);
  EXPECT_EQ(walked.controlCount, 5);
  EXPECT_EQ(walked.commentCount, 1);
  EXPECT_EQ(walked.plainTextCount, 1);
  EXPECT_EQ(walked.applicationCount, 3);
  EXPECT_EQ(walked.unknownExtensionCount, 1);
  ASSERT_EQ(walked.comments.size(), 1u);
  EXPECT_EQ(walked.comments[0].offset, comment);
  EXPECT_EQ(walked.comments[0].bytes, 12);
  EXPECT_EQ(walked.comments[0].text, "made by hand");
  ASSERT_EQ(walked.applications.size(), 3u);
  EXPECT_EQ(walked.applications[0].offset, loop);
  EXPECT_EQ(walked.applications[2].offset, xmp);
  EXPECT_EQ(walked.applications[2].identifier, "XMP DataXMP");
  ASSERT_EQ(walked.unknownExtensions.size(), 1u);
  EXPECT_EQ(walked.unknownExtensions[0].offset, unknown);
  EXPECT_EQ(walked.unknownExtensions[0].label, 0x99);
  EXPECT_EQ(walked.end, driver::GifWalkEnd::kTrailer);
}

TEST(ImageFactsTest, TheLoopCountComesFromEitherIdentifierInItsOwnSubBlock) {
  struct Case {
    const char* identifier;
    std::vector<uint8_t> count;  // the sub-block after the identifier
    int loop;
  };
  const Case cases[] = {
      {"NETSCAPE2.0", {1, 0, 0}, 0},        {"ANIMEXTS1.0", {1, 0x34, 0x12}, 0x1234},
      {"NETSCAPE2.0", {2, 5, 0}, -1},       // a buffering sub-block, not the count
      {"NETSCAPE2.0", {1, 5}, -1},          // too short
      {"NETSCAPE2.1", {1, 5, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.identifier) + " " + std::to_string(c.count[0]));
    GifBuilder gif;
    gif.Header().Screen({1, 1, GradientTable(2), 8, 0, 0});
    Application(gif, c.identifier, {c.count});
    gif.Image(Filled(0, 0, 1, 1, 1)).Trailer();
    const GifStructure walked = Walk(gif);
    EXPECT_EQ(walked.loopCount, c.loop);
    EXPECT_EQ(walked.loopExtension, c.loop >= 0 ? c.identifier : "");
    EXPECT_EQ(walked.applicationCount, 1);
  }
}

TEST(ImageFactsTest, CommentsAndExtensionsAreCountedAllAndKeptWithinBounds) {
  GifBuilder gif;
  gif.Header().Screen({1, 1, GradientTable(2), 8, 0, 0});
  const std::string longText(driver::kCommentBytesKept + 300, 'x');
  std::vector<std::vector<uint8_t>> pieces;
  for (size_t at = 0; at < longText.size(); at += 200) pieces.push_back(Bytes(longText.substr(at, 200)));
  gif.Extension(0xFE, pieces);
  const size_t many = driver::kCommentsKept + driver::kExtensionsKept + 5;
  for (size_t i = 0; i < many; ++i) {
    gif.Comment("c" + std::to_string(i));
    gif.Extension(0x42, {{1}});
    Application(gif, "APPLICATION", {});
  }
  gif.Image(Filled(0, 0, 1, 1, 1)).Trailer();
  const GifStructure walked = Walk(gif);
  EXPECT_EQ(walked.commentCount, static_cast<int64_t>(many + 1));
  ASSERT_EQ(walked.comments.size(), driver::kCommentsKept);
  EXPECT_EQ(walked.comments[0].bytes, static_cast<int64_t>(longText.size()));
  EXPECT_EQ(walked.comments[0].text, longText.substr(0, driver::kCommentBytesKept));
  EXPECT_EQ(walked.comments[1].text, "c0");
  EXPECT_EQ(walked.unknownExtensionCount, static_cast<int64_t>(many));
  EXPECT_EQ(walked.unknownExtensions.size(), driver::kExtensionsKept);
  EXPECT_EQ(walked.applicationCount, static_cast<int64_t>(many));
  EXPECT_EQ(walked.applications.size(), driver::kExtensionsKept);
  EXPECT_EQ(walked.imageCount, 1);
}

// ------------------------------------------------------------ image codes

driver::ReadOutcome ReadWithWalk(const std::vector<uint8_t>& bytes, bool keepPixels,
                                 std::vector<driver::ShortImage>* shorts) {
  testhost::Document doc(&ENTRYPOINT1);
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  driver::ReadOptions options;
  options.walk = true;
  options.keepPixels = keepPixels;
  driver::ReadOutcome outcome = driver::ReadGif(doc, *file, options);
  *shorts = driver::FindShortImages(*file, outcome);
  return outcome;
}

// The codes of `pixels` (code size 8) up to code `cut`, then the end code,
// written with the width the code at `cut` had.
std::vector<Code> CodesCutAt(const std::vector<Code>& whole, size_t cut) {
  std::vector<Code> codes(whole.begin(), whole.begin() + static_cast<long>(cut));
  codes.push_back({257, whole[cut].width});
  return codes;
}

TEST(ImageFactsTest, TheCountOfCodesMatchesWhatTheModuleDelivers) {
  // Noise, so that the table fills and clears, and the widths run to 12.
  const int width = 160, height = 120;
  std::vector<uint8_t> pixels(size_t{width} * height);
  uint32_t seed = 12345;
  for (uint8_t& pixel : pixels) {
    seed = seed * 1103515245u + 12345u;
    pixel = static_cast<uint8_t>(1 + (seed >> 16) % 255);
  }
  // Every index is nonzero and the module gives index 0 after the end
  // code, so its canvas shows how many pixels the codes before it gave.
  const std::vector<Code> whole = LzwCodes(pixels, 8);
  size_t secondClear = 1;
  while (whole[secondClear].value != 256) ++secondClear;
  for (size_t cut : {size_t{1}, size_t{2}, size_t{3}, size_t{300}, secondClear - 1, secondClear,
                     secondClear + 1, secondClear + 2, whole.size() / 2, whole.size() - 3}) {
    SCOPED_TRACE(cut);
    ImageSpec image = Filled(0, 0, width, height, 1);
    GifBuilder gif;
    gif.Header().Screen({width, height, GradientTable(256), 8, 0, 0}).ImageDescriptor(image).CodeSize(8);
    gif.SubBlocks(SplitSubBlocks(PackCodes(CodesCutAt(whole, cut)), 100)).Trailer();
    std::vector<driver::ShortImage> shorts;
    const driver::ReadOutcome read = ReadWithWalk(gif.bytes(), true, &shorts);
    ASSERT_EQ(read.result, 0);
    int64_t given = 0;
    while (given < width * height && read.canvas.pixels[static_cast<size_t>(given)] != 0) ++given;
    const std::vector<driver::ImageCodes> counted =
        driver::CountImageCodesInBytes(gif.bytes().data(), gif.size(), read.walk.images, {0});
    EXPECT_EQ(counted[0].pixels, given);
    EXPECT_EQ(counted[0].end, given < width * height ? CodesEnd::kEndCode : CodesEnd::kComplete);
    ASSERT_EQ(shorts.size(), given < width * height ? 1u : 0u);
    if (!shorts.empty()) {
      EXPECT_EQ(shorts[0].missing, width * height - given);
    }
  }
}

TEST(ImageFactsTest, TheCountSaysHowTheCodesEnd) {
  struct Case {
    const char* name;
    int codeSize;
    std::vector<Code> codes;
    size_t keepBytes;  // of the packed codes; 0: all
    bool terminated;
    int64_t pixels;
    CodesEnd end;
  };
  // A 4 x 4 image, code size 2: clear 4, end 5, first free code 6; the
  // codes of "data ends" fill two bytes, so no padding bits follow them.
  std::vector<uint8_t> pattern(16);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 % 4);
  const std::vector<Code> whole = LzwCodes(pattern, 2);
  const std::vector<Code> withoutEnd(whole.begin(), whole.end() - 1);
  const std::vector<Code> fourPixels = {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}};
  const Case cases[] = {
      {"complete", 2, whole, 0, true, 16, CodesEnd::kComplete},
      {"no end code needed", 2, withoutEnd, 0, true, 16, CodesEnd::kComplete},
      {"end code early", 2, {{4, 3}, {1, 3}, {5, 3}}, 0, true, 1, CodesEnd::kEndCode},
      {"bad code", 2, {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 0, true, 1, CodesEnd::kBadCode},
      {"table code first", 2, {{4, 3}, {6, 3}}, 0, true, 0, CodesEnd::kBadCode},
      {"string of the next code", 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 0, true, 3, CodesEnd::kEndCode},
      {"data ends", 2, fourPixels, 0, true, 4, CodesEnd::kDataEnds},
      {"file ends in a code", 2, fourPixels, 1, false, 1, CodesEnd::kDataEnds},
      {"code size above 11", 12, {{4, 3}}, 0, true, 0, CodesEnd::kBadCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder gif;
    gif.Header().Screen({4, 4, GradientTable(4), 8, 0, 0});
    gif.ImageDescriptor(Filled(0, 0, 4, 4, 1)).CodeSize(static_cast<uint8_t>(c.codeSize));
    std::vector<uint8_t> packed = PackCodes(c.codes);
    if (c.keepBytes > 0) packed.resize(c.keepBytes);
    gif.SubBlocks(SplitSubBlocks(packed, 1), c.terminated);
    if (c.terminated) gif.Trailer();
    const GifStructure walked = Walk(gif);
    ASSERT_EQ(walked.images.size(), 1u);
    const std::vector<driver::ImageCodes> counted =
        driver::CountImageCodesInBytes(gif.bytes().data(), gif.size(), walked.images, {0});
    EXPECT_EQ(counted[0].pixels, c.pixels);
    EXPECT_EQ(counted[0].end, c.end);
  }
}

// One case of a read whose image ends are tracked: the file, and for each
// image whether its end code comes early (-1: whole) and whether the read
// can tell it whole from its last pixel alone.
struct EndsCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<size_t> unsure;       // the images the read could not tell whole
  std::vector<size_t> shortImages;  // of those, the ones whose end code comes early
  std::vector<int64_t> missing;
};

// Codes (code size 2, every one a root) for the first `given` of `pixels`
// pixels of index 1, then the end code; when `given` is all of them, the
// last pixel is `last`. At most 4000 pixels: the table does not fill.
std::vector<Code> RootCodes(int64_t pixels, int64_t given, uint8_t last) {
  std::vector<Code> codes = {{4, 3}};
  int next = 6, width = 3;
  for (int64_t i = 0; i < given; ++i) {
    codes.push_back({static_cast<uint16_t>(i + 1 == pixels ? last : 1), width});
    if (i > 0) ++next;
    if (next == (1 << width)) ++width;
  }
  codes.push_back({5, width});
  return codes;
}

GifBuilder& CodedImage(GifBuilder& gif, ImageSpec image, int64_t given, uint8_t last) {
  const int64_t pixels = int64_t{image.width} * image.height;
  image.pixels.clear();
  gif.ImageDescriptor(image).CodeSize(2);
  return gif.SubBlocks(SplitSubBlocks(PackCodes(RootCodes(pixels, given, last))));
}

std::vector<EndsCase> EndsCases() {
  std::vector<EndsCase> cases;
  {
    GifBuilder gif;  // whole, its last pixel 2: known whole without a count
    gif.Header().Screen({4, 4, GradientTable(4), 8, 0, 0});
    CodedImage(gif, Filled(0, 0, 4, 4, 1), 16, 2).Trailer();
    cases.push_back({"whole", gif.bytes(), {}, {}, {}});
  }
  {
    GifBuilder gif;  // whole, its last pixel index 0: counted, and whole
    gif.Header().Screen({4, 4, GradientTable(4), 8, 0, 0});
    CodedImage(gif, Filled(0, 0, 4, 4, 1), 16, 0).Trailer();
    cases.push_back({"whole, last pixel 0", gif.bytes(), {0}, {}, {}});
  }
  {
    GifBuilder gif;  // 11 of 16 pixels
    gif.Header().Screen({4, 4, GradientTable(4), 8, 0, 0});
    CodedImage(gif, Filled(0, 0, 4, 4, 1), 11, 2).Trailer();
    cases.push_back({"early", gif.bytes(), {0}, {0}, {5}});
  }
  {
    GifBuilder gif;  // a backdrop first; the early image after a whole one that covers it
    gif.Header().Screen({6, 6, GradientTable(4), 8, 0, 0});
    CodedImage(gif, Filled(1, 1, 4, 4, 1), 3, 2);
    CodedImage(gif, Filled(1, 1, 4, 4, 1), 16, 3).Trailer();
    cases.push_back({"overwritten, backdrop", gif.bytes(), {0}, {0}, {13}});
  }
  {
    // Interlaced, 4 x 5: its rows come 0, 4, 2, 1, 3, so row 3 ends the
    // codes; rows 4 (index 0 there) and 3 (index 2) tell the last pixel
    // in stream order from the last row.
    GifBuilder gif;
    gif.Header().Screen({4, 5, GradientTable(4), 8, 0, 0});
    ImageSpec image = Filled(0, 0, 4, 5, 1);
    image.interlaced = true;
    std::vector<uint8_t> pixels(20, 1);
    pixels[4 * 4 + 3] = 0;  // row 4's last pixel, delivered second
    pixels[3 * 4 + 3] = 2;  // row 3's, the last in the stream
    image.pixels = pixels;
    gif.Image(image);
    ImageSpec cut = image;
    cut.pixels.clear();
    CodedImage(gif, cut, 19, 2).Trailer();
    cases.push_back({"interlaced", gif.bytes(), {1}, {1}, {1}});
  }
  {
    // RGB: two local tables. The first image's last pixel has the colour
    // of entry 0 (though index 1): counted, whole. The second's codes end
    // early.
    GifBuilder gif;
    gif.Header().Screen({2, 2, {}, 8, 0, 0});
    ImageSpec upper = Filled(0, 0, 2, 1, 1);
    upper.localTable = {{9, 9, 9}, {9, 9, 9}, {1, 2, 3}, {4, 5, 6}};
    ImageSpec lower = upper;
    lower.top = 1;
    lower.localTable = {{7, 7, 7}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    gif.Image(upper);
    CodedImage(gif, lower, 1, 2).Trailer();
    cases.push_back({"RGB", gif.bytes(), {0, 1}, {1}, {1}});
  }
  return cases;
}

TEST(ImageFactsTest, AReadTellsTheImagesWhoseEndCodeComesEarly) {
  for (const EndsCase& c : EndsCases()) {
    for (const bool keepPixels : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (keepPixels ? "" : ", no pixels kept"));
      std::vector<driver::ShortImage> shorts;
      const driver::ReadOutcome read = ReadWithWalk(c.bytes, keepPixels, &shorts);
      ASSERT_EQ(read.result, 0);
      EXPECT_TRUE(read.walked);
      EXPECT_TRUE(read.imageEndsTracked);
      EXPECT_EQ(read.unsureImages, c.unsure);
      std::vector<size_t> images;
      std::vector<int64_t> missing;
      for (const driver::ShortImage& image : shorts) {
        images.push_back(image.image);
        missing.push_back(image.missing);
      }
      EXPECT_EQ(images, c.shortImages);
      EXPECT_EQ(missing, c.missing);
    }
  }
}

TEST(ImageFactsTest, WithoutTheWalkOrWithTheHostsInfoBlockNoEndsAreTracked) {
  GifBuilder body;
  body.Header().Screen({4, 4, GradientTable(4), 8, 0, 0});
  CodedImage(body, Filled(0, 0, 4, 4, 1), 11, 2);
  GifBuilder gif = body;
  gif.Trailer();
  testhost::Document doc(&ENTRYPOINT1);
  auto file = driver::FileRef::FromBytes(gif.bytes().data(), gif.size());
  const driver::ReadOutcome plain = driver::ReadGif(doc, *file);
  EXPECT_FALSE(plain.walked);
  EXPECT_FALSE(plain.imageEndsTracked);
  // A second image cut inside its descriptor: the inventory refuses the
  // file, salvage reads it again with the host's own info block and tells
  // the damage its own way.
  GifBuilder cut = body;
  cut.Bytes({0x2C, 0, 0, 0});
  auto cutFile = driver::FileRef::FromBytes(cut.bytes().data(), cut.size());
  driver::ReadOptions options;
  options.walk = true;
  options.salvage = true;
  testhost::Document again(&ENTRYPOINT1);
  const driver::ReadOutcome salvaged = driver::ReadGif(again, *cutFile, options);
  EXPECT_EQ(salvaged.result, 0);
  EXPECT_TRUE(salvaged.walked);
  EXPECT_TRUE(salvaged.rebuiltInfo);
  EXPECT_FALSE(salvaged.imageEndsTracked);
}

}  // namespace
}  // namespace zerov::test
