// The zlib PNG back end held against libpng, natively: both readers must
// make the same picture of every PNG type the tool meets, libpng must read
// what the zlib writer (the tool's writer on every platform) wrote, and
// damaged files must be refused by both.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png_file.h"
#include "png_writer.h"
#include "png_zlib.h"

namespace zerov::test {
namespace {

namespace fs = std::filesystem;
using cli::PngPicture;
using Bytes = std::vector<uint8_t>;

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "zerov-png-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string operator/(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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
  const uint32_t levels = 1u << depth;
  const size_t count = static_cast<size_t>(width) * height * Channels(colorType);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t value = depth == 16 ? static_cast<uint32_t>(i * 40503u + (i >> 3) * 977u)
                                       : static_cast<uint32_t>(i * 7 + i / 5 + (i * i) % 3);
    spec.samples.push_back(static_cast<uint16_t>(value % levels));
  }
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    for (uint32_t i = 0; i < levels; ++i) {
      spec.palette.push_back({static_cast<uint8_t>(i * 3), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 11)});
    }
  }
  return spec;
}

struct Read {
  bool ok = false;
  std::string error;
  PngPicture picture;
};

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
      for (int extras = 0; extras < 2; ++extras) {
        PngSpec spec = Spec(type.colorType, type.depth, type.width, type.height, interlaced);
        if (extras == 1) {
          spec.pixelsPerMetreX = 2835;
          spec.pixelsPerMetreY = 5670;
          if (type.colorType == PNG_COLOR_TYPE_PALETTE) spec.paletteAlpha = {0, 128};
          if (type.colorType == PNG_COLOR_TYPE_GRAY) spec.grayTransparent = true;
        }
        const std::string name = std::string(type.name) + (interlaced ? "_adam7" : "") + (extras ? "_extras" : "");
        SCOPED_TRACE(name);
        const std::string path = dir / (name + ".png");
        ASSERT_TRUE(WritePngWithLibpng(path, spec));
        const Read reference = WithLibpng(path);
        const Read ours = WithZlib(path);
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

std::vector<std::pair<std::string, PngPicture>> PicturesToWrite() {
  std::vector<std::pair<std::string, PngPicture>> pictures;
  auto make = [](PngPicture::Kind kind, int width, int height, int levels) {
    PngPicture picture;
    picture.kind = kind;
    picture.width = width;
    picture.height = height;
    const size_t count = static_cast<size_t>(width) * height * (kind == PngPicture::Kind::kRgb ? 3 : 1);
    for (size_t i = 0; i < count; ++i) picture.pixels.push_back(static_cast<uint8_t>((i * 13 + i / 7) % levels));
    return picture;
  };
  for (int entries : {1, 2, 3, 4, 5, 16, 17, 256}) {
    PngPicture picture = make(PngPicture::Kind::kPalette, 37, 11, entries);
    for (int i = 0; i < entries; ++i) picture.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i * 5), 200});
    pictures.push_back({"palette_" + std::to_string(entries), picture});
  }
  pictures.push_back({"rgb", make(PngPicture::Kind::kRgb, 31, 23, 256)});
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
  for (int i = 0; i < 300 * 7; ++i) gray.pixels.push_back(static_cast<uint8_t>(i * 3 + i / 300));
  pictures.push_back({"gray_8", gray});
  PngPicture bits = gray;
  bits.grayBits = 1;
  for (auto& pixel : bits.pixels) pixel &= 1;
  bits.pixelsPerMetreX = bits.pixelsPerMetreY = 100;
  pictures.push_back({"gray_1", bits});

  Scratch dir;
  for (const auto& [name, picture] : pictures) {
    SCOPED_TRACE(name);
    const std::string path = dir / (name + ".png");
    std::string error;
    ASSERT_TRUE(cli::zlibpng::WritePng(path, picture, &error)) << error;
    const Read reference = WithLibpng(path);
    ASSERT_TRUE(reference.ok) << reference.error;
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
    uint32_t noise = 1;
    picture.pixels.resize(samples);
    for (size_t i = 0; i < samples; ++i) {
      noise = noise * 1103515245u + 12345u;
      // Runs with noise in them: matches within and across rows.
      const uint32_t value = i % 11 == 0 ? noise >> 24 : (i / 5) % 97 + (i / c.width) % 3;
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
  EXPECT_FALSE(cli::zlibpng::WritePng(dir / "missing/x.png", fine, &error));
  EXPECT_EQ(error.rfind("cannot create (", 0), 0u) << error;
}

// Offset of the chunk of that type in a PNG file (its length field).
size_t ChunkAt(const Bytes& file, const char* type) {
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
  PngSpec spec = Spec(PNG_COLOR_TYPE_PALETTE, 8, 40, 30, false);
  spec.pixelsPerMetreX = spec.pixelsPerMetreY = 2835;
  ASSERT_TRUE(WritePngWithLibpng(good, spec));
  const Bytes original = ReadBytes(good);
  const size_t ihdr = ChunkAt(original, "IHDR"), plte = ChunkAt(original, "PLTE");
  const size_t phys = ChunkAt(original, "pHYs"), idat = ChunkAt(original, "IDAT");
  const size_t iend = ChunkAt(original, "IEND");
  ASSERT_NE(iend, std::string::npos);
  ASSERT_NE(phys, std::string::npos);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool readable;  // what both readers must agree on
  };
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
    Bytes damaged = original;
    c.damage(damaged);
    const std::string path = dir / (std::string(c.name) + ".png");
    WriteBytes(path, damaged);
    const Read reference = WithLibpng(path);
    const Read ours = WithZlib(path);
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
  EXPECT_EQ(notPng.error, "not a PNG file");
  const Read missing = WithZlib(dir / "absent.png");
  EXPECT_EQ(missing.error.rfind("cannot open (", 0), 0u) << missing.error;
}

TEST(PngZlibRead, TooLargeIsRefusedAfterTheHeaderWithTheSameMessage) {
  Scratch dir;
  const std::string path = dir / "wide.png";
  ASSERT_TRUE(WritePngWithLibpng(path, Spec(PNG_COLOR_TYPE_GRAY, 8, 120, 3, false)));
  for (int maxSide : {119, 2}) {
    SCOPED_TRACE(maxSide);
    const Read reference = WithLibpng(path, maxSide);
    const Read ours = WithZlib(path, maxSide);
    EXPECT_FALSE(reference.ok);
    EXPECT_FALSE(ours.ok);
    EXPECT_EQ(ours.error, reference.error);
  }
  EXPECT_TRUE(WithZlib(path, 120).ok);
}

}  // namespace
}  // namespace zerov::test
