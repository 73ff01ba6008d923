// The tool's JPEG reader held against libjpeg's own decode: a damaged file
// is refused with libjpeg's words (or as truncated), and with salvage is read
// as libjpeg decodes it, every row said to be decoded as the whole file has
// it and the first one said to be made up not.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "jpeg_fixture.h"
#include "picture/jpeg.h"
#include "scratch_folder.h"
#include "system/file_stream.h"

namespace zerov::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Texture with edges, so that every 8 x 8 block has detail a made-up block
// lacks.
JpegFixture Textured(int width, int height, int components) {
  JpegFixture picture{width, height, components, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < components; ++c) {
        picture.samples.push_back(static_cast<uint8_t>((x * 7 + y * 13 + c * 50) % 200 + ((x / 5 + y / 3) % 2) * 40));
      }
    }
  }
  return picture;
}

struct Read {
  bool ok = false;
  std::string error;
  cli::PngPicture picture;
};

Read ReadWithTool(const std::string& path, bool salvage) {
  Read read;
  auto in = cli::InputStream::Open(path, cli::NeverInterrupted(), &read.error);
  if (in == nullptr) return read;
  cli::PngReadLimits limits;
  limits.salvage = salvage;
  read.ok = cli::ReadJpeg(*in, limits, &read.picture, &read.error);
  return read;
}

TEST(JpegRead, DamagedFilesAreReadAsLibjpegDecodesThemWithSalvage) {
  Scratch dir;
  struct Base {
    const char* name;
    JpegFixture picture;
    bool progressive;
  };
  const Base bases[] = {
      {"colour_420", Textured(96, 80, 3), false},  // iMCU rows of 16, chroma blended across them
      {"gray", Textured(72, 43, 1), false},         // iMCU rows of 8
      {"colour_progressive", Textured(64, 48, 3), true},
  };
  const std::string premature = "damaged JPEG file (Corrupt JPEG data: premature end of data segment)";
  for (const Base& base : bases) {
    const Bytes whole = EncodeJpeg(base.picture, 90, base.progressive);
    const Bytes intact = DecodeJpeg(whole);
    const size_t scan = JpegScanDataAt(whole);
    ASSERT_LT(scan, whole.size());
    const size_t middle = scan + (whole.size() - scan) / 2;
    const Bytes endMarker = {0xFF, 0xD9};
    struct Case {
      const char* name;
      Bytes file;
      std::string cause;  // the refusal begins so, and the salvage names it
      bool everyRow;      // no row is made up
    };
    std::vector<Case> cases;
    Bytes marked(whole.begin(), whole.begin() + middle);
    marked.insert(marked.end(), endMarker.begin(), endMarker.end());
    // A file cut short and closed with an end marker: the entropy data ends
    // where the decoder needs more.
    cases.push_back({"cut_with_end_marker", marked, premature, false});
    cases.push_back({"cut", Bytes(whole.begin(), whole.begin() + middle),
                     "truncated JPEG file (it ends at byte " + std::to_string(middle) + ")", false});
    // Bytes between the last scan's data and the end marker.
    Bytes padded(whole.begin(), whole.end() - 2);
    padded.insert(padded.end(), 16, 0x55);
    padded.insert(padded.end(), endMarker.begin(), endMarker.end());
    if (!base.progressive) {
      // (how many of them the decoder's look-ahead took is libjpeg's affair)
      cases.push_back({"bytes_before_end", padded, "damaged JPEG file (Corrupt JPEG data: ", true});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(base.name) + " " + c.name);
      const std::string path = dir / (std::string(base.name) + "_" + c.name + ".jpg");
      WriteBytes(path, c.file);
      const Read refused = ReadWithTool(path, false);
      EXPECT_FALSE(refused.ok);
      EXPECT_EQ(refused.error.rfind(c.cause, 0), 0u) << refused.error;
      EXPECT_TRUE(c.everyRow || refused.error == c.cause) << refused.error;

      const Read salvaged = ReadWithTool(path, true);
      ASSERT_TRUE(salvaged.ok) << salvaged.error;
      const cli::PngPicture& picture = salvaged.picture;
      EXPECT_EQ(picture.damage.cause, refused.error);
      EXPECT_EQ(picture.pixels, DecodeJpeg(c.file));
      const int first = picture.damage.firstMadeUpRow, last = picture.damage.lastMadeUpRow;
      if (c.everyRow) {
        EXPECT_LT(last, first);
        EXPECT_EQ(picture.pixels, intact);
        continue;
      }
      EXPECT_EQ(last, picture.height - 1);
      EXPECT_EQ(picture.damage.inPart, base.progressive);
      if (base.progressive) {
        EXPECT_EQ(first, 0);
        continue;
      }
      const size_t rowBytes = static_cast<size_t>(picture.width) * base.picture.components;
      auto rowIsWhole = [&](int y) {
        return std::equal(picture.pixels.begin() + rowBytes * y, picture.pixels.begin() + rowBytes * (y + 1),
                          intact.begin() + rowBytes * y);
      };
      ASSERT_GT(first, 0);
      for (int y = 0; y < first; ++y) EXPECT_TRUE(rowIsWhole(y)) << "row " << y << " is said to be decoded";
      EXPECT_FALSE(rowIsWhole(first)) << "row " << first << " is said to be made up";
    }
  }
}

// A file whose header claims more rows and columns than its data holds:
// without salvage it fails at the first damage; with it the rows from the
// first the data does not fill are made up. (The tool's test measures the
// memory such a refusal takes.) A header cut short is no such damage.
TEST(JpegRead, AHeaderClaimingMoreThanTheDataHoldsIsDamaged) {
  Scratch dir;
  const Bytes small = EncodeJpeg(Textured(64, 48, 1), 90);
  const Bytes file = WithJpegSize(small, 16000, 16000);
  WriteBytes(dir / "claims.jpg", file);
  const Read refused = ReadWithTool(dir / "claims.jpg", false);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "damaged JPEG file (Corrupt JPEG data: premature end of data segment)");

  // The 8 x 6 blocks of data fill whole rows of 200 / 8 blocks, in order.
  constexpr int kSide = 200, kBlocks = 8 * 6;
  WriteBytes(dir / "small.jpg", WithJpegSize(small, kSide, kSide));
  const Read salvaged = ReadWithTool(dir / "small.jpg", true);
  ASSERT_TRUE(salvaged.ok) << salvaged.error;
  EXPECT_EQ(salvaged.picture.damage.firstMadeUpRow, kBlocks / (kSide / 8) * 8);
  EXPECT_EQ(salvaged.picture.damage.lastMadeUpRow, kSide - 1);

  // Cut before its image data, a file has nothing to salvage: it fails as
  // cut, not with what libjpeg makes of the end marker it is handed.
  const size_t headerEnd = JpegScanDataAt(small) - 4;
  WriteBytes(dir / "header.jpg", Bytes(small.begin(), small.begin() + static_cast<long>(headerEnd)));
  const Read cutHeader = ReadWithTool(dir / "header.jpg", true);
  EXPECT_FALSE(cutHeader.ok);
  EXPECT_EQ(cutHeader.error, "truncated JPEG file (it ends at byte " + std::to_string(headerEnd) + ")");
}

}  // namespace
}  // namespace zerov::test
