// The zlib PNG back end held against libpng, natively: both readers must
// make the same picture of every PNG type the tool meets, libpng must read
// what the zlib writer (the tool's writer on every platform) wrote, and
// damaged files must be refused by both.
#include <gtest/gtest.h>
#include <png.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "image_convert.h"
#include "picture/png.h"
#include "picture/png_zlib.h"
#include "png_writer.h"
#include "scratch_folder.h"

namespace zerov::test {
namespace {

using cli::PngPicture;
using Bytes = std::vector<uint8_t>;

// Must agree with the writer's own channel count, since Spec sizes the samples by it and the
// writer indexes them by its own.
int Channels(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Samples that reach every level of the depth and differ between
// neighbours, so a wrong filter, shift or scale shows.
PngSpec Spec(int colorType, int depth, int width, int height, bool interlaced) {
  PngSpec spec;
  spec.colorType = colorType;
  spec.bitDepth = depth;
  spec.width = width;
  spec.height = height;
  spec.interlaced = interlaced;
  // 65536 at depth 16, which needs the 32-bit type; the remainder below then always fits a
  // uint16_t.
  const uint32_t levels = 1u << depth;
  const size_t count = static_cast<size_t>(width) * height * Channels(colorType);
  for (size_t i = 0; i < count; ++i) {
    // At depth 8 and below, samples 4, 5 and 6 come to 29, 37 and 43, which at depth 2 reduce to
    // 1, 1 and 3. The i / 5 and i >> 3 terms break up the plain linear step.
    const uint32_t value = depth == 16 ? static_cast<uint32_t>(i * 40503u + (i >> 3) * 977u)
                                       : static_cast<uint32_t>(i * 7 + i / 5 + (i * i) % 3);
    spec.samples.push_back(static_cast<uint16_t>(value % levels));
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    // One entry per level, so every index has a colour. The casts wrap: entry 100 is (300 - 256,
    // 155, 1100 - 1024) = (44, 155, 76).
    for (uint32_t i = 0; i < levels; ++i) {
      spec.palette.push_back({static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 11)});
    }
  }
  return spec;
}

// The result of one read, kept whole so a test can compare success, message and picture between
// the two readers.
struct Read {
  bool ok = false;
  std::string error;
  PngPicture picture;
};

// Goes through the tool's public ReadPng, which serves as the reference; WithZlib calls the zlib
// back end by its own namespace.
Read WithLibpng(const std::string& path, int maxSide = 32767) {
  Read read;
  read.ok = cli::ReadPng(path, maxSide, &read.picture, &read.error);
  return read;
}

Read WithZlib(const std::string& path, int maxSide = 32767) {
  Read read;
  read.ok = cli::zlibpng::ReadPng(path, maxSide, &read.picture, &read.error);
  return read;
}

TEST(PngZlibRead, SamePictureAsLibpngForEveryType) {
  struct Case {
    const char* name;
    int colorType, depth, width, height;
  };
  // The odd widths leave unused bits at the end of packed rows: 13 pixels at 1 bit fill 13 of 16
  // bits, and 21 pixels at 1 bit fill 21 of 24. A reader that ran rows together without padding
  // would go wrong from the second row on.
  const std::vector<Case> types = {
      {"gray_1", PNG_COLOR_TYPE_GRAY, 1, 13, 11},   {"gray_2", PNG_COLOR_TYPE_GRAY, 2, 13, 11},
      {"gray_4", PNG_COLOR_TYPE_GRAY, 4, 13, 11},   {"gray_8", PNG_COLOR_TYPE_GRAY, 8, 29, 17},
      // Every 16-bit level once over, for the scaling to 8 bits.
      {"gray_16_all_levels", PNG_COLOR_TYPE_GRAY, 16, 256, 256},
      {"gray_alpha_8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 9, 7},
      {"gray_alpha_16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, 9, 7},
      {"palette_1", PNG_COLOR_TYPE_PALETTE, 1, 21, 5}, {"palette_2", PNG_COLOR_TYPE_PALETTE, 2, 21, 5},
      {"palette_4", PNG_COLOR_TYPE_PALETTE, 4, 21, 5}, {"palette_8", PNG_COLOR_TYPE_PALETTE, 8, 40, 30},
      {"rgb_8", PNG_COLOR_TYPE_RGB, 8, 19, 13},      {"rgb_16", PNG_COLOR_TYPE_RGB, 16, 19, 13},
      {"rgba_8", PNG_COLOR_TYPE_RGB_ALPHA, 8, 6, 5}, {"rgba_16", PNG_COLOR_TYPE_RGB_ALPHA, 16, 6, 5},
      // Smaller than an Adam7 block: some passes have no rows or columns.
      {"palette_1x1", PNG_COLOR_TYPE_PALETTE, 8, 1, 1}, {"gray_3x2", PNG_COLOR_TYPE_GRAY, 4, 3, 2},
      {"rgb_9x1", PNG_COLOR_TYPE_RGB, 8, 9, 1},
  };
  Scratch dir;
  for (const Case& type : types) {
    for (bool interlaced : {false, true}) {
      // Each type is written four times: plain and Adam7, each without and with the optional
      // chunks.
      for (int extras = 0; extras < 2; ++extras) {
        PngSpec spec = Spec(type.colorType, type.depth, type.width, type.height, interlaced);
        if (extras == 1) {
          // The two resolutions differ so that swapped axes would show.
          spec.pixelsPerMetreX = 2835;
          spec.pixelsPerMetreY = 5670;
          // Only the first two entries get an alpha; PNG treats entries past the end of tRNS as
          // opaque.
          if (type.colorType == PNG_COLOR_TYPE_PALETTE) spec.paletteAlpha = {0, 128};
          if (type.colorType == PNG_COLOR_TYPE_GRAY) spec.grayTransparent = true;
        }
        const std::string name = std::string(type.name) + (interlaced ? "_adam7" : "") + (extras ? "_extras" : "");
        SCOPED_TRACE(name);
        const std::string path = dir / (name + ".png");
        ASSERT_TRUE(WritePngWithLibpng(path, spec));
        const Read reference = WithLibpng(path);
        const Read ours = WithZlib(path);
        // Both reads must succeed before the comparison, or two untouched pictures could pass as
        // equal.
        ASSERT_TRUE(reference.ok) << reference.error;
        ASSERT_TRUE(ours.ok) << ours.error;
        EXPECT_EQ(DifferenceBetween(ours.picture, reference.picture), "");
      }
    }
  }
}

// Rows filtered with Paeth alone, whose predictor meets ties: left 90,
// up 120, up-left 100 (up as near as up-left: up wins) and left 20, up 125,
// up-left 90 (left as near as up-left: left wins). Each channel of the RGB
// rows holds the same ties shifted, which keeps them ties.
TEST(PngZlibRead, PaethTiesGoAsLibpngTakesThem) {
  const std::vector<uint16_t> gray = {100, 120, 90, 125, 20, 27};
  Scratch dir;
  for (const int colorType : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB}) {
    SCOPED_TRACE(colorType == PNG_COLOR_TYPE_GRAY ? "gray" : "rgb");
    PngSpec spec;
    spec.colorType = colorType;
    spec.width = 2;
    spec.height = 3;
    spec.filters = PNG_FILTER_PAETH;
    for (const uint16_t sample : gray) {
      if (colorType == PNG_COLOR_TYPE_GRAY) {
        spec.samples.push_back(sample);
      } else {
        for (const uint16_t shift : {0, 7, 40}) spec.samples.push_back(static_cast<uint16_t>(sample + shift));
      }
    }
    const std::string path = dir / "paeth.png";
    ASSERT_TRUE(WritePngWithLibpng(path, spec));
    const Read reference = WithLibpng(path);
    const Read ours = WithZlib(path);
    ASSERT_TRUE(reference.ok) << reference.error;
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_EQ(DifferenceBetween(ours.picture, reference.picture), "");
    // libpng took the rows as written.
    std::vector<uint8_t> written(spec.samples.begin(), spec.samples.end());
    EXPECT_EQ(reference.picture.pixels, written);
  }
}

// Indices past a short palette reach the picture as the file has them in
// both readers, so that the tool counts them whichever reads the file.
TEST(PngZlibRead, IndicesPastThePaletteReachThePictureInBothReaders) {
  Scratch dir;
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "adam7" : "rows");
    PngSpec spec = Spec(PNG_COLOR_TYPE_PALETTE, 8, 21, 5, interlaced);
    spec.palette.resize(3);
    int64_t past = 0;
    for (uint16_t index : spec.samples) past += index >= 3 ? 1 : 0;
    ASSERT_GT(past, 0);
    const std::string path = dir / (interlaced ? "adam7.png" : "rows.png");
    ASSERT_TRUE(WritePngWithLibpng(path, spec));
    const Read reference = WithLibpng(path), ours = WithZlib(path);
    ASSERT_TRUE(reference.ok) << reference.error;
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_EQ(DifferenceBetween(ours.picture, reference.picture), "");
    EXPECT_EQ(cli::PixelsPastPalette(ours.picture), past);
    EXPECT_EQ(cli::PixelsPastPalette(reference.picture), past);
  }
}

// Pictures both writer tests share. Gray is left out because the tool's own writer refuses it; the
// libpng test adds its gray pictures itself. The first one must stay a writable palette picture,
// since other tests take front() as their starting point.
std::vector<std::pair<std::string, PngPicture>> PicturesToWrite() {
  std::vector<std::pair<std::string, PngPicture>> pictures;
  auto make = [](PngPicture::Kind kind, int width, int height, int levels) {
    PngPicture picture;
    picture.kind = kind;
    picture.width = width;
    picture.height = height;
    const size_t count = static_cast<size_t>(width) * height * (kind == PngPicture::Kind::kRgb ? 3 : 1);
    // The remainder keeps each palette index below the number of entries.
    for (size_t i = 0; i < count; ++i) picture.pixels.push_back(static_cast<uint8_t>((i * 13 + i / 7) % levels));
    return picture;
  };
  // Sizes on both sides of each packing limit: 1 bit holds 2 entries, 2 bits hold 4, 4 bits hold
  // 16 and 8 bits hold 256. So 3, 5 and 17 are the first sizes to need the next depth.
  for (int entries : {1, 2, 3, 4, 5, 16, 17, 256}) {
    PngPicture picture = make(PngPicture::Kind::kPalette, 37, 11, entries);
    for (int i = 0; i < entries; ++i) picture.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i * 5), 200});
    pictures.push_back({"palette_" + std::to_string(entries), picture});
  }
  pictures.push_back({"rgb", make(PngPicture::Kind::kRgb, 31, 23, 256)});
  // 3000 * 40 * 3 = 360000 bytes of pixels, still below the megabyte at which writing in strips
  // begins.
  PngPicture wide = make(PngPicture::Kind::kRgb, 3000, 40, 256);  // several IDAT chunks
  wide.pixelsPerMetreX = 3780;
  wide.pixelsPerMetreY = 1890;
  pictures.push_back({"rgb_large_phys", wide});
  return pictures;
}

TEST(PngZlibWrite, LibpngReadsWhatTheZlibWriterWrote) {
  auto pictures = PicturesToWrite();
  PngPicture gray;
  gray.kind = PngPicture::Kind::kGray;
  gray.width = 300;
  gray.height = 7;
  // i / 300 is the row number, so rows are not plain continuations of each other; the cast wraps
  // values past 255.
  for (int i = 0; i < 300 * 7; ++i) gray.pixels.push_back(static_cast<uint8_t>(i * 3 + i / 300));
  pictures.push_back({"gray_8", gray});
  PngPicture bits = gray;
  bits.grayBits = 1;
  // Pixels stay one byte each in memory even at grayBits 1, so every value must be cut to 0 or 1.
  for (auto& pixel : bits.pixels) pixel &= 1;
  bits.pixelsPerMetreX = bits.pixelsPerMetreY = 100;
  pictures.push_back({"gray_1", bits});

  Scratch dir;
  for (const auto& [name, picture] : pictures) {
    SCOPED_TRACE(name);
    const std::string path = dir / (name + ".png");
    std::string error;
    // Calls the back end directly because cli::WritePng would refuse the gray pictures.
    ASSERT_TRUE(cli::zlibpng::WritePng(path, picture, &error)) << error;
    const Read reference = WithLibpng(path);
    ASSERT_TRUE(reference.ok) << reference.error;
    // Compared with the picture that was written, not with a second read, so an error shared by
    // writer and reader cannot hide.
    EXPECT_EQ(DifferenceBetween(reference.picture, picture), "");
  }
}

// The tool's writer natively is the zlib one, gray aside, which an open
// never makes and it refuses; its files read back with the zlib reader.
TEST(PngZlibWrite, TheToolsWriterRoundTripsThroughTheZlibReader) {
  Scratch dir;
  for (const auto& [name, picture] : PicturesToWrite()) {
    SCOPED_TRACE(name);
    const std::string path = dir / (name + ".png");
    std::string error;
    ASSERT_TRUE(cli::WritePng(path, picture, &error)) << error;
    const Read ours = WithZlib(path);
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_EQ(DifferenceBetween(ours.picture, picture), "");
  }
  // Starts from a picture the loop has just written, so its size and pixel count are consistent
  // and the refusal comes from the gray kind.
  PngPicture gray = PicturesToWrite().front().second;
  gray.kind = PngPicture::Kind::kGray;
  gray.palette.clear();
  std::string error;
  EXPECT_FALSE(cli::WritePng(dir / "gray.png", gray, &error));
  EXPECT_EQ(error, "no image to write");
}

// Pictures of a megabyte or more are deflated in strips on several threads:
// libpng must read them as the picture, at every packing and kind, with a
// last strip short or whole.
TEST(PngZlibWrite, LargePicturesWrittenInStripsDecodeToThePicture) {
  struct Case {
    const char* name;
    PngPicture::Kind kind;
    int entries;  // palette size: sets the bit depth
    int width, height;
  };
  // Each size passes 1048576 bytes once packed: 8200 / 8 * 1100 = 1127500, 2100 / 2 * 1010 =
  // 1060500, 1200 * 1000 = 1200000 and 700 * 3 * 521 = 1094100. Smaller sizes could drop a case
  // out of the strip path without failing the test.
  const Case cases[] = {
      {"palette_1bit", PngPicture::Kind::kPalette, 2, 8200, 1100},
      {"palette_4bit", PngPicture::Kind::kPalette, 16, 2100, 1010},
      {"palette_8bit_level_3", PngPicture::Kind::kPalette, 256, 1200, 1000},
      {"rgb", PngPicture::Kind::kRgb, 0, 700, 521},
  };
  Scratch dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngPicture picture;
    picture.kind = c.kind;
    picture.width = c.width;
    picture.height = c.height;
    const size_t samples = static_cast<size_t>(c.width) * c.height * (c.kind == PngPicture::Kind::kRgb ? 3 : 1);
    // A fixed seed with wrapping 32-bit arithmetic gives the same pixels on every run, so a
    // failure can be repeated.
    uint32_t noise = 1;
    picture.pixels.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      noise = noise * 1103515245u + 12345u;
      // Runs with noise in them: matches within and across rows.
      const uint32_t value = i % 11 == 0 ? noise >> 24 : (i / 5) % 97 + (i / c.width) % 3;
      // Palette indexes are reduced to the palette's size. RGB has entries 0, which must not reach
      // the remainder; its values are at most 255 and stay as they are.
      picture.pixels[i] = static_cast<uint8_t>(c.entries > 0 ? value % c.entries : value);
    }
    for (int i = 0; i < c.entries; ++i) picture.palette.push_back({static_cast<uint8_t>(i), 7, static_cast<uint8_t>(255 - i)});
    const std::string path = dir / (std::string(c.name) + ".png");
    std::string error;
    ASSERT_TRUE(cli::WritePng(path, picture, &error)) << error;
    const Read reference = WithLibpng(path);
    ASSERT_TRUE(reference.ok) << reference.error;
    EXPECT_EQ(DifferenceBetween(reference.picture, picture), "");
  }
}

// Three ways a picture can be incomplete: no size at all, one pixel with no palette entry to point
// at, and an RGB pixel holding one byte where three are needed.
TEST(PngZlibWrite, RefusesWhatCannotBeWritten) {
  Scratch dir;
  PngPicture empty;
  PngPicture noPalette;
  noPalette.width = noPalette.height = 1;
  noPalette.pixels = {0};
  PngPicture shortPixels = noPalette;
  shortPixels.kind = PngPicture::Kind::kRgb;
  for (const PngPicture& picture : {empty, noPalette, shortPixels}) {
    std::string error;
    EXPECT_FALSE(cli::zlibpng::WritePng(dir / "x.png", picture, &error));
    EXPECT_EQ(error, "no image to write");
  }
  PngPicture fine = PicturesToWrite().front().second;
  std::string error;
  // The picture itself is writable, so only the absent directory can make this fail.
  EXPECT_FALSE(cli::zlibpng::WritePng(dir / "missing/x.png", fine, &error));
  // rfind with position 0 tests for a prefix, leaving the text after the parenthesis free.
  EXPECT_EQ(error.rfind("cannot create (", 0), 0u) << error;
}

// Offset of the chunk of that type in a PNG file (its length field).
size_t ChunkAt(const Bytes& file, const char* type) {
  // Starts past the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte CRC, hence the step of 12 + length: IHDR at 8 with 13 data bytes puts the next chunk at
  // 33. Gives npos when the walk runs off the end.
  size_t at = 8;
  while (at + 8 <= file.size()) {
    if (std::equal(type, type + 4, file.begin() + at + 4)) return at;
    const size_t length = (size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    at += 12 + length;
  }
  return std::string::npos;
}

TEST(PngZlibRead, DamagedFilesAreRefusedLikeLibpngRefusesThem) {
  Scratch dir;
  const std::string good = dir / "good.png";
  // A palette image with a resolution, so the file holds every chunk the cases below damage.
  PngSpec spec = Spec(PNG_COLOR_TYPE_PALETTE, 8, 40, 30, false);
  spec.pixelsPerMetreX = spec.pixelsPerMetreY = 2835;
  ASSERT_TRUE(WritePngWithLibpng(good, spec));
  const Bytes original = ReadBytes(good);
  const size_t ihdr = ChunkAt(original, "IHDR"), plte = ChunkAt(original, "PLTE");
  const size_t phys = ChunkAt(original, "pHYs"), idat = ChunkAt(original, "IDAT");
  const size_t iend = ChunkAt(original, "IEND");
  // Checked before the damage functions use the offsets: npos plus a small number would index
  // outside the file.
  ASSERT_NE(iend, std::string::npos);
  ASSERT_NE(phys, std::string::npos);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool readable;  // what both readers must agree on
  };
  // Offsets count from a chunk's length field, so its data starts at + 8. ihdr + 8 + 9 is the
  // colour type, after width, height and depth (4 + 4 + 1 bytes), and ihdr + 8 + 13 is the first
  // CRC byte. plte + 20 keeps 12 data bytes, four entries of 256. No case recomputes a CRC, so a
  // byte changed in a chunk's data also breaks its checksum.
  const std::vector<Case> cases = {
      {"intact", [](Bytes&) {}, true},
      {"not_png", [](Bytes& b) { b[1] = 'Q'; }, false},
      {"empty", [](Bytes& b) { b.clear(); }, false},
      {"signature_only", [](Bytes& b) { b.resize(8); }, false},
      {"cut_in_ihdr", [&](Bytes& b) { b.resize(ihdr + 12); }, false},
      {"cut_in_palette", [&](Bytes& b) { b.resize(plte + 20); }, false},
      {"cut_in_image_data", [&](Bytes& b) { b.resize(idat + 40); }, false},
      {"cut_before_iend", [&](Bytes& b) { b.resize(iend); }, false},
      {"ihdr_crc", [&](Bytes& b) { b[ihdr + 8 + 13] ^= 1; }, false},
      {"palette_crc", [&](Bytes& b) { b[plte + 8] ^= 1; }, false},
      {"image_data_crc", [&](Bytes& b) { b[idat + 9] ^= 0x40; }, false},
      // A damaged optional chunk is passed over.
      {"phys_crc", [&](Bytes& b) { b[phys + 8] ^= 1; }, true},
      {"ihdr_colour_type_5", [&](Bytes& b) { b[ihdr + 8 + 9] = 5; }, false},
      {"trailing_bytes", [](Bytes& b) { b.push_back(0); b.push_back(1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so damage does not add up and the offsets found in the original
    // stay valid.
    Bytes damaged = original;
    c.damage(damaged);
    const std::string path = dir / (std::string(c.name) + ".png");
    WriteBytes(path, damaged);
    const Read reference = WithLibpng(path);
    const Read ours = WithZlib(path);
    // Each reader is checked against the expected outcome, not just against the other, so both
    // being wrong together still fails.
    EXPECT_EQ(reference.ok, c.readable) << reference.error;
    EXPECT_EQ(ours.ok, c.readable) << ours.error;
    if (!ours.ok) {
      EXPECT_FALSE(ours.error.empty());
    }
    if (ours.ok && reference.ok) {
      // The pHYs case must lose the resolution in both.
      EXPECT_EQ(DifferenceBetween(ours.picture, reference.picture), "");
    }
  }
  // Not a PNG at all, and a missing file, with the tool's own wording.
  const Read notPng = WithZlib(dir / "not_png.png");
  // Reads the file the loop wrote for the not_png case, so that case's name and this path must
  // stay the same.
  EXPECT_EQ(notPng.error, "not a PNG file");
  const Read missing = WithZlib(dir / "absent.png");
  EXPECT_EQ(missing.error.rfind("cannot open (", 0), 0u) << missing.error;
}

// A PNG taken apart into its chunks and put together again, CRCs computed.
struct Chunk {
  std::string type;
  Bytes data;
};

std::vector<Chunk> ChunksOf(const Bytes& file) {
  std::vector<Chunk> chunks;
  for (size_t at = 8; at + 12 <= file.size();) {
    const size_t length = (size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    chunks.push_back({std::string(file.begin() + at + 4, file.begin() + at + 8),
                      Bytes(file.begin() + at + 8, file.begin() + at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

Bytes FileOf(const std::vector<Chunk>& chunks) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto put32 = [&file](uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(value >> shift));
  };
  for (const Chunk& chunk : chunks) {
    put32(static_cast<uint32_t>(chunk.data.size()));
    Bytes typed(chunk.type.begin(), chunk.type.end());
    typed.insert(typed.end(), chunk.data.begin(), chunk.data.end());
    file.insert(file.end(), typed.begin(), typed.end());
    put32(static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  }
  return file;
}

// The filtered rows a PNG's image data inflates to.
Bytes InflatedImageData(const Bytes& file) {
  Bytes packed;
  for (const Chunk& chunk : ChunksOf(file)) {
    if (chunk.type == "IDAT") packed.insert(packed.end(), chunk.data.begin(), chunk.data.end());
  }
  Bytes raw(1 << 20);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, packed.data(), packed.size()), Z_OK);
  raw.resize(size);
  return raw;
}

// `file` with image data deflated anew from `raw`, spread over `pieces`
// IDAT chunks in place of its own; `change` may damage the zlib stream.
Bytes WithImageData(const Bytes& file, const Bytes& raw, int pieces,
                    const std::function<void(Bytes&)>& change = [](Bytes&) {}) {
  Bytes packed(compressBound(raw.size()));
  uLongf size = packed.size();
  EXPECT_EQ(compress(packed.data(), &size, raw.data(), raw.size()), Z_OK);
  packed.resize(size);
  change(packed);
  std::vector<Chunk> chunks;
  for (const Chunk& chunk : ChunksOf(file)) {
    if (chunk.type == "IEND") {
      const size_t step = (packed.size() + pieces - 1) / pieces;
      for (size_t at = 0; at < packed.size(); at += step) {
        chunks.push_back({"IDAT", Bytes(packed.begin() + at, packed.begin() + std::min(packed.size(), at + step))});
      }
    }
    if (chunk.type != "IDAT") chunks.push_back(chunk);
  }
  return FileOf(chunks);
}

// Offsets of the chunks of that type (their length fields).
std::vector<size_t> ChunksAt(const Bytes& file, const char* type) {
  std::vector<size_t> offsets;
  for (size_t at = 8; at + 8 <= file.size();) {
    if (std::equal(type, type + 4, file.begin() + at + 4)) offsets.push_back(at);
    at += 12 + ((size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3]);
  }
  return offsets;
}

// `file` with the data of the chunk at `at` overwritten from its fifth byte
// on by bits no deflate stream holds for long, its CRC left as it was.
Bytes Scribbled(Bytes file, size_t at) {
  const size_t length = (size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
  for (size_t i = 4; i < length; ++i) file[at + 8 + i] = 0xFF;
  return file;
}

Read WithSalvage(bool libpng, const std::string& path) {
  Read read;
  auto in = cli::InputStream::Open(path, cli::NeverInterrupted(), &read.error);
  if (in == nullptr) return read;
  cli::PngReadLimits limits;
  limits.salvage = true;
  read.ok = libpng ? cli::ReadPng(*in, limits, &read.picture, &read.error)
                   : cli::zlibpng::ReadPng(*in, limits, &read.picture, &read.error);
  return read;
}

// Bytes of one row of the picture as the tool holds it.
size_t RowBytesOf(const PngPicture& picture) {
  return static_cast<size_t>(picture.width) * (picture.kind == PngPicture::Kind::kRgb ? 3 : 1);
}

// Cut, corrupt or short image data: without salvage both readers refuse the
// file in the same words; with it both keep the same pixels and name the
// same made-up rows, every other row as the whole file has it and the first
// and last made-up ones not.
TEST(PngZlibRead, DamagedImageDataKeepsTheSameRowsInBothReaders) {
  Scratch dir;
  struct Base {
    const char* name;
    PngSpec spec;
  };
  const Base bases[] = {
      {"gray_8", Spec(PNG_COLOR_TYPE_GRAY, 8, 61, 37, false)},
      {"palette_4_adam7", Spec(PNG_COLOR_TYPE_PALETTE, 4, 45, 29, true)},
      {"rgb_16_adam7", Spec(PNG_COLOR_TYPE_RGB, 16, 23, 19, true)},
  };
  constexpr int kPieces = 4;
  for (const Base& base : bases) {
    const std::string written = dir / (std::string(base.name) + "_libpng.png");
    ASSERT_TRUE(WritePngWithLibpng(written, base.spec));
    const Bytes raw = InflatedImageData(ReadBytes(written));
    const Bytes whole = WithImageData(ReadBytes(written), raw, kPieces);
    WriteBytes(dir / "whole.png", whole);
    const Read intact = WithSalvage(true, dir / "whole.png");
    ASSERT_TRUE(intact.ok) << intact.error;
    ASSERT_EQ(intact.picture.damage.cause, "");
    const std::vector<size_t> idat = ChunksAt(whole, "IDAT");
    ASSERT_EQ(idat.size(), size_t{kPieces});
    const size_t idatSize = ChunksAt(whole, "IEND")[0] - idat.back() - 12;  // the last one's data

    const int channels = base.spec.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const size_t filteredRow = (static_cast<size_t>(base.spec.width) * channels * base.spec.bitDepth + 7) / 8 + 1;
    struct Case {
      const char* name;
      std::function<Bytes()> make;
      // The refusal, and what the salvage names; ending in "(", how it
      // begins, for data whose failure depends on what it decodes to.
      std::string cause;
      bool everyRow;      // the image data is all there: no row is made up
    };
    const std::vector<Case> cases = {
        {"cut_in_data", [&] { return Bytes(whole.begin(), whole.begin() + idat[1] + 8 + 20); },
         "truncated PNG file (it ends at byte " + std::to_string(idat[1] + 8 + 20) + ")", false},
        {"crc", [&] { Bytes b = whole; b[idat[2] + 9] ^= 0x20; return b; }, "damaged PNG file (IDAT: CRC error)",
         false},
        {"bad_block", [&] { return WithImageData(whole, raw, kPieces, [](Bytes& z) { z[2] = 0xFF; }); },
         "damaged PNG file (IDAT: corrupt compressed data)", false},
        // Data that fails inside the second chunk (to inflate, or as a row
        // filter), with its CRC made to match; then as damaged in transit,
        // with the CRC it had.
        {"bad_data_in_chunk", [&] { return FileOf(ChunksOf(Scribbled(whole, idat[1]))); }, "damaged PNG file (",
         false},
        {"bad_data_and_crc", [&] { return Scribbled(whole, idat[1]); }, "damaged PNG file (IDAT: CRC error)", false},
        {"stream_short",
         [&] { return WithImageData(whole, Bytes(raw.begin(), raw.begin() + raw.size() * 2 / 5), kPieces); },
         "damaged PNG file (Not enough image data)", false},
        {"chunk_missing",
         [&] {
           Bytes b = whole;
           b.erase(b.begin() + idat[3], b.begin() + idat[3] + 12 + idatSize);
           return b;
         },
         "damaged PNG file (Not enough compressed data)", false},
        {"bad_filter",
         [&] {
           Bytes r = raw;
           r[base.spec.interlaced ? 0 : filteredRow * 6] = 9;
           return WithImageData(whole, r, kPieces);
         },
         "damaged PNG file (bad adaptive filter value)", false},
        // The last image data is whole, its CRC cut; then IEND is missing.
        {"cut_in_crc", [&] { return Bytes(whole.begin(), whole.begin() + idat[3] + 8 + idatSize + 2); },
         "truncated PNG file (it ends at byte " + std::to_string(idat[3] + 8 + idatSize + 2) + ")", true},
        {"cut_before_iend", [&] { return Bytes(whole.begin(), whole.end() - 12); },
         "truncated PNG file (it ends at byte " + std::to_string(whole.size() - 12) + ")", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(base.name) + " " + c.name);
      const std::string path = dir / (std::string(base.name) + "_" + c.name + ".png");
      WriteBytes(path, c.make());
      const Read refusedByLibpng = WithLibpng(path), refusedByZlib = WithZlib(path);
      EXPECT_FALSE(refusedByLibpng.ok);
      EXPECT_FALSE(refusedByZlib.ok);
      EXPECT_EQ(refusedByZlib.error, refusedByLibpng.error);
      if (c.cause.back() == '(') {
        EXPECT_EQ(refusedByLibpng.error.rfind(c.cause, 0), 0u) << refusedByLibpng.error;
        EXPECT_NE(refusedByLibpng.error, "damaged PNG file (IDAT: CRC error)");
      } else {
        EXPECT_EQ(refusedByLibpng.error, c.cause);
      }

      const Read reference = WithSalvage(true, path), ours = WithSalvage(false, path);
      ASSERT_TRUE(reference.ok) << reference.error;
      ASSERT_TRUE(ours.ok) << ours.error;
      EXPECT_EQ(DifferenceBetween(ours.picture, reference.picture), "");
      const PngPicture& picture = reference.picture;
      EXPECT_EQ(picture.damage.cause, refusedByLibpng.error);
      // With CRCs that hold, what the scribble decodes to before it fails is
      // the file's data: there is no whole file to hold the rows against.
      if (c.cause.back() == '(') continue;
      const int first = picture.damage.firstMadeUpRow, last = picture.damage.lastMadeUpRow;
      const size_t rowBytes = RowBytesOf(picture);
      ASSERT_EQ(picture.pixels.size(), intact.picture.pixels.size());
      auto rowIsWhole = [&](int y) {
        return std::equal(picture.pixels.begin() + rowBytes * y, picture.pixels.begin() + rowBytes * (y + 1),
                          intact.picture.pixels.begin() + rowBytes * y);
      };
      for (int y = 0; y < picture.height; ++y) {
        const bool decoded = y < first || y > last;
        EXPECT_TRUE(!decoded || rowIsWhole(y)) << "row " << y << " is said to be decoded";
      }
      if (c.everyRow) {
        EXPECT_LT(last, first);
      } else {
        ASSERT_GE(last, first);
        EXPECT_FALSE(rowIsWhole(first)) << "row " << first << " is said to be made up";
        EXPECT_FALSE(rowIsWhole(last)) << "row " << last << " is said to be made up";
        // "In part": the made-up rows hold decoded pixels as well; else
        // they are the fill alone.
        bool anyDecoded = false;
        for (size_t i = rowBytes * first; i < rowBytes * (last + 1); ++i) {
          anyDecoded = anyDecoded || (picture.pixels[i] != 0 && picture.pixels[i] == intact.picture.pixels[i]);
        }
        EXPECT_EQ(picture.damage.inPart, anyDecoded);
        EXPECT_TRUE(base.spec.interlaced || !picture.damage.inPart);
      }
    }
  }
}

TEST(PngZlibRead, TooLargeIsRefusedAfterTheHeaderWithTheSameMessage) {
  Scratch dir;
  const std::string path = dir / "wide.png";
  ASSERT_TRUE(WritePngWithLibpng(path, Spec(PNG_COLOR_TYPE_GRAY, 8, 120, 3, false)));
  // 119 is one below the width of 120 while the height of 3 still fits; 2 is below both sides.
  for (int maxSide : {119, 2}) {
    SCOPED_TRACE(maxSide);
    const Read reference = WithLibpng(path, maxSide);
    const Read ours = WithZlib(path, maxSide);
    EXPECT_FALSE(reference.ok);
    EXPECT_FALSE(ours.ok);
    EXPECT_EQ(ours.error, reference.error);
  }
  // The limit is inclusive: a side equal to maxSide is accepted.
  EXPECT_TRUE(WithZlib(path, 120).ok);
}

}  // namespace
}  // namespace zerov::test
