// Saved files decode to the image's indices and palette, with giflib as the
// oracle and through our own read path, for every mode and a range of sizes,
// palettes and contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "save_helpers.h"
#include "test_host.h"

namespace zerov::savetest {
namespace {

enum class Pattern {
  kNoise,     // uniform noise over 0..limit-1: fills the LZW table every few thousand pixels
  kGradient,  // (x + 3y) mod limit: long repeating strings
  kConstant,  // all limit-1
};

struct RoundTripCase {
  std::string name;
  int16_t mode;
  int width, height;
  int paletteColors;  // indexed: distinct colours, then black padding
  Pattern pattern;
  int limit;  // pixel values are below this (bitmap 2, grayscale up to 256)
};

driver::Image BuildImage(const RoundTripCase& c) {
  Noise noise(static_cast<uint32_t>(c.width * 7919 + c.height * 31 + c.paletteColors));
  driver::Image image = MakeImage(c.mode, c.width, c.height, [&](int x, int y) -> uint8_t {
    switch (c.pattern) {
      case Pattern::kNoise:
        return static_cast<uint8_t>(noise.Next() % static_cast<uint32_t>(c.limit));
      case Pattern::kGradient:
        return static_cast<uint8_t>((x + 3 * y) % c.limit);
      case Pattern::kConstant:
        return static_cast<uint8_t>(c.limit - 1);
    }
    return 0;
  });
  if (c.mode == MODE_INDEXED) FillPalette(image, c.paletteColors, 0);
  return image;
}

bool SameColour(const driver::Image& image, int a, int b) {
  return image.palette[0][a] == image.palette[0][b] && image.palette[1][a] == image.palette[1][b] &&
         image.palette[2][a] == image.palette[2][b];
}

// The lowest index below `entries` whose colour is that of `index`.
uint8_t SameColourIn(const driver::Image& image, int index, int entries) {
  for (int i = 0; i < entries; ++i) {
    if (SameColour(image, i, index)) return static_cast<uint8_t>(i);
  }
  ADD_FAILURE() << "no entry below " << entries << " has the colour of " << index;
  return 0;
}

// What the file must hold: the table's colours and each pixel's index.
struct ExpectedFile {
  int entries = 0;
  std::vector<uint8_t> colors;   // 3 per entry
  std::vector<uint8_t> indices;  // width * height
};

ExpectedFile Expect(const RoundTripCase& c, const driver::Image& image) {
  ExpectedFile e;
  int bits = 8;
  if (c.mode == MODE_BITMAP) {
    bits = 1;
  } else if (c.mode == MODE_INDEXED) {
    // A palette padded with black counts its colours and the first black.
    const int used = c.paletteColors < 256 ? c.paletteColors + 1 : 256;
    bits = 1;
    while ((1 << bits) < used) ++bits;
  }
  e.entries = 1 << bits;
  for (int i = 0; i < e.entries; ++i) {
    uint8_t rgb[3];
    if (c.mode == MODE_INDEXED) {
      rgb[0] = image.palette[0][i];
      rgb[1] = image.palette[1][i];
      rgb[2] = image.palette[2][i];
    } else if (c.mode == MODE_BITMAP) {
      rgb[0] = rgb[1] = rgb[2] = i == 0 ? 255 : 0;
    } else {
      rgb[0] = rgb[1] = rgb[2] = static_cast<uint8_t>(i);
    }
    e.colors.insert(e.colors.end(), rgb, rgb + 3);
  }
  // A pixel past the table keeps its colour: the first entry of that colour.
  for (uint8_t p : image.pixels) e.indices.push_back(p < e.entries ? p : SameColourIn(image, p, e.entries));
  return e;
}

std::vector<RoundTripCase> Cases() {
  std::vector<RoundTripCase> cases = {
      {"bitmap_1x1", MODE_BITMAP, 1, 1, 0, Pattern::kConstant, 2},
      {"bitmap_column_1x1000", MODE_BITMAP, 1, 1000, 0, Pattern::kNoise, 2},
      {"bitmap_20x7", MODE_BITMAP, 20, 7, 0, Pattern::kNoise, 2},
      {"bitmap_33x17", MODE_BITMAP, 33, 17, 0, Pattern::kGradient, 2},
      {"bitmap_2000x300_bands", MODE_BITMAP, 2000, 300, 0, Pattern::kNoise, 2},
      {"bitmap_640x480", MODE_BITMAP, 640, 480, 0, Pattern::kNoise, 2},
      {"gray_1x1", MODE_GRAYSCALE, 1, 1, 0, Pattern::kConstant, 256},
      {"gray_2x3", MODE_GRAYSCALE, 2, 3, 0, Pattern::kNoise, 256},
      {"gray_column_1x300", MODE_GRAYSCALE, 1, 300, 0, Pattern::kNoise, 256},
      {"gray_row_300x1", MODE_GRAYSCALE, 300, 1, 0, Pattern::kGradient, 256},
      {"gray_256x300_bands_256_44", MODE_GRAYSCALE, 256, 300, 0, Pattern::kNoise, 256},
      {"gray_640x480_noise", MODE_GRAYSCALE, 640, 480, 0, Pattern::kNoise, 256},
      {"gray_1000x1000_few_levels", MODE_GRAYSCALE, 1000, 1000, 0, Pattern::kNoise, 5},
      {"gray_500x400_constant", MODE_GRAYSCALE, 500, 400, 0, Pattern::kConstant, 256},
      {"gray_4000x3000", MODE_GRAYSCALE, 4000, 3000, 0, Pattern::kGradient, 251},
      {"indexed_1x1", MODE_INDEXED, 1, 1, 1, Pattern::kConstant, 1},
      {"indexed_17_with_200", MODE_INDEXED, 31, 29, 16, Pattern::kNoise, 256},
      {"indexed_1000x200_bands", MODE_INDEXED, 1000, 200, 256, Pattern::kNoise, 256},
  };
  // Every table size from 1 to 8 bits, with indices in and beyond the table.
  for (int colors : {1, 2, 3, 4, 7, 8, 15, 16, 31, 32, 63, 64, 100, 127, 128, 200, 255, 256}) {
    cases.push_back({"indexed_palette_" + std::to_string(colors), MODE_INDEXED, 37, 23, colors,
                     Pattern::kNoise, colors + 1 < 256 ? colors + 1 : 256});
    cases.push_back({"indexed_clamped_" + std::to_string(colors), MODE_INDEXED, 45, 19, colors,
                     Pattern::kNoise, 256});
  }
  return cases;
}

void ExpectCanvas(const driver::ReadOutcome& read, const RoundTripCase& c, const ExpectedFile& e,
                  const char* how) {
  SCOPED_TRACE(how);
  ASSERT_EQ(read.result, 0) << driver::ResultText(read.result) << " at selector "
                            << read.failedSelector;
  EXPECT_EQ(read.canvas.mode, MODE_INDEXED);
  ASSERT_EQ(read.canvas.width, c.width);
  ASSERT_EQ(read.canvas.height, c.height);
  EXPECT_TRUE(read.canvas.pixels == e.indices) << "pixels differ";
  for (int i = 0; i < e.entries; ++i) {
    for (int plane = 0; plane < 3; ++plane) {
      ASSERT_EQ(read.canvas.palette[plane][i], e.colors[3 * i + plane])
          << "entry " << i << " plane " << plane;
    }
  }
}

TEST(SaveRoundTrip, DecodesToTheSameIndicesAndPalette) {
  for (const RoundTripCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const driver::Image image = BuildImage(c);
    const ExpectedFile expected = Expect(c, image);
    TempFile temp("rt");
    std::string error;
    testhost::Document doc(&ENTRYPOINT1);
    {
      auto file = driver::FileRef::Open(temp.path(), driver::FileRef::Mode::kWrite, &error);
      ASSERT_TRUE(file) << error;
      const driver::SaveOutcome saved = driver::SaveGif(doc, image, *file);
      ASSERT_EQ(saved.result, 0) << driver::ResultText(saved.result) << " at selector "
                                 << saved.failedSelector;
      EXPECT_TRUE(doc.Held().empty());
    }

    if (GiflibAvailable()) {
      const GiflibImage gif = DecodeWithGiflib(temp.path());
      ASSERT_TRUE(gif.ok) << gif.error;
      EXPECT_EQ(gif.screenWidth, c.width);
      EXPECT_EQ(gif.screenHeight, c.height);
      EXPECT_EQ(gif.imageCount, 1);
      EXPECT_EQ(gif.left, 0);
      EXPECT_EQ(gif.top, 0);
      EXPECT_EQ(gif.width, c.width);
      EXPECT_EQ(gif.height, c.height);
      EXPECT_FALSE(gif.interlaced);
      EXPECT_FALSE(gif.hasLocalTable);
      EXPECT_EQ(gif.colorCount, expected.entries);
      EXPECT_TRUE(gif.colors == expected.colors) << "giflib: colour table differs";
      EXPECT_TRUE(gif.indices == expected.indices) << "giflib: indices differ";
    }

    // A fresh document scans the file; the saving document hands the
    // module back the info block the save left, which must describe the file.
    for (bool keepInfo : {false, true}) {
      auto file = driver::FileRef::Open(temp.path(), driver::FileRef::Mode::kRead, &error);
      ASSERT_TRUE(file) << error;
      if (keepInfo) {
        ExpectCanvas(driver::ReadGif(doc, *file), c, expected, "read with the save's info block");
      } else {
        testhost::Document reader(&ENTRYPOINT1);
        ExpectCanvas(driver::ReadGif(reader, *file), c, expected, "read by a fresh document");
      }
    }
  }
}

// Indexed pixels past the table the colour analysis chose are written as
// an index of the same colour, whatever pads the palette; the file shows
// exactly the host's colours, to giflib and to our own read.
TEST(SaveRoundTrip, PixelsPastTheTableKeepTheirColour) {
  struct PaletteCase {
    const char* name;
    std::function<void(driver::Image&)> palette;
    int tableEntries;  // that the analysis gives
  };
  auto set = [](driver::Image& im, int index, uint8_t r, uint8_t g, uint8_t b) {
    im.palette[0][index] = r;
    im.palette[1][index] = g;
    im.palette[2][index] = b;
  };
  const PaletteCase cases[] = {
      {"16 colours padded with black", [](driver::Image& im) { FillPalette(im, 16, 0); }, 32},
      {"16 colours padded with white", [](driver::Image& im) { FillPalette(im, 16, 255); }, 32},
      // Entry 0 is the padding colour: past the table is index 0, as always.
      {"entry 0 black, padded with black",
       [&](driver::Image& im) {
         FillPalette(im, 16, 0);
         set(im, 0, 0, 0, 0);
       },
       16},
      {"black inside, padded with white",
       [&](driver::Image& im) {
         FillPalette(im, 10, 255);
         set(im, 3, 0, 0, 0);
       },
       16},
      {"white just below the white padding",
       [&](driver::Image& im) {
         FillPalette(im, 10, 255);
         set(im, 9, 255, 255, 255);
       },
       16},
      {"one colour padded with black", [](driver::Image& im) { FillPalette(im, 1, 0); }, 2},
      {"all black", [](driver::Image& im) { FillPalette(im, 0, 0); }, 2},
      {"no padding", [&](driver::Image& im) {
         FillPalette(im, 3, 0);
         set(im, 255, 200, 0, 0);
       },
       256},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every index once, then again, so every side of the cut occurs.
    driver::Image image = MakeImage(MODE_INDEXED, 64, 8, [](int x, int y) {
      return static_cast<uint8_t>((y * 64 + x) % 256);
    });
    c.palette(image);
    TempFile temp("colours");
    std::string error;
    {
      auto file = driver::FileRef::Open(temp.path(), driver::FileRef::Mode::kWrite, &error);
      ASSERT_TRUE(file) << error;
      testhost::Document doc(&ENTRYPOINT1);
      ASSERT_EQ(driver::SaveGif(doc, image, *file).result, 0);
    }
    auto expectColours = [&](const std::vector<uint8_t>& indices, const uint8_t (*table)[256],
                             const char* how) {
      SCOPED_TRACE(how);
      ASSERT_EQ(indices.size(), image.pixels.size());
      for (size_t i = 0; i < indices.size(); ++i) {
        const int host = image.pixels[i], saved = indices[i];
        ASSERT_LT(saved, c.tableEntries) << "pixel " << i;
        for (int plane = 0; plane < 3; ++plane) {
          ASSERT_EQ(table[plane][saved], image.palette[plane][host])
              << "pixel " << i << " (index " << host << ", saved as " << saved << ") plane " << plane;
        }
      }
    };
    if (GiflibAvailable()) {
      const GiflibImage gif = DecodeWithGiflib(temp.path());
      ASSERT_TRUE(gif.ok) << gif.error;
      ASSERT_EQ(gif.colorCount, c.tableEntries);
      uint8_t table[3][256] = {};
      for (int i = 0; i < gif.colorCount; ++i)
        for (int plane = 0; plane < 3; ++plane) table[plane][i] = gif.colors[3 * i + plane];
      expectColours(gif.indices, table, "giflib");
    }
    auto file = driver::FileRef::Open(temp.path(), driver::FileRef::Mode::kRead, &error);
    ASSERT_TRUE(file) << error;
    testhost::Document reader(&ENTRYPOINT1);
    const driver::ReadOutcome read = driver::ReadGif(reader, *file);
    ASSERT_EQ(read.result, 0);
    expectColours(read.canvas.pixels, read.canvas.palette, "our read");
  }
}

TEST(SaveRoundTrip, BlocksMovedBetweenCallsChangeNothing) {
  // Several bands, so the codec and info block move between continues.
  const RoundTripCase c{"indexed_moving", MODE_INDEXED, 1000, 200, 40, Pattern::kNoise, 64};
  const driver::Image image = BuildImage(c);
  const SaveResult still = SaveImage(image);
  testhost::DocumentOptions moving;
  moving.memory.relocate = true;
  const SaveResult moved = SaveImage(image, moving);
  ASSERT_EQ(still.outcome.result, 0);
  ASSERT_EQ(moved.outcome.result, 0) << driver::ResultText(moved.outcome.result);
  EXPECT_TRUE(moved.bytes == still.bytes);
  EXPECT_TRUE(moved.held.empty());
}

TEST(SaveRoundTrip, WriteWithoutOptionsStepMatchesTheFullSequence) {
  const RoundTripCase c{"gray_skip", MODE_GRAYSCALE, 300, 250, 0, Pattern::kNoise, 256};
  const driver::Image image = BuildImage(c);
  const SaveResult full = SaveImage(image);
  ASSERT_EQ(full.outcome.result, 0);

  StepSave save(image);
  ASSERT_EQ(save.Call(SEL_WRITE_PREPARE), 0);
  ASSERT_EQ(save.Call(SEL_WRITE_BEGIN), 0);
  while (save.host().bandData != nullptr) ASSERT_EQ(save.Continue(), 0);
  ASSERT_EQ(save.Call(SEL_WRITE_END), 0);
  EXPECT_TRUE(save.Bytes() == full.bytes);
  EXPECT_TRUE(save.doc().Held().empty());
}

TEST(SaveRoundTrip, BitmapPaddingBitsAreNotPixels) {
  // A careless host leaves the padding bits of each row set; they must not
  // reach the file.
  const RoundTripCase c{"bitmap_pad", MODE_BITMAP, 20, 9, 0, Pattern::kNoise, 2};
  const driver::Image image = BuildImage(c);
  const SaveResult clean = SaveImage(image);
  ASSERT_EQ(clean.outcome.result, 0);

  StepSave save(image);
  ASSERT_EQ(save.Begin(), 0);
  while (save.host().bandData != nullptr) {
    HostBlock& host = save.host();
    FillBand(host, image);
    for (int r = 0; r < host.bandBottom - host.bandTop; ++r) {
      uint8_t* row = host.bandData + r * host.rowStride;
      row[2] |= 0x0F;  // bits 20..23
      row[3] = 0xFF;   // bits 24..31
    }
    ASSERT_EQ(save.Call(SEL_WRITE_CONTINUE), 0);
  }
  ASSERT_EQ(save.Call(SEL_WRITE_END), 0);
  EXPECT_TRUE(save.Bytes() == clean.bytes);
}

}  // namespace
}  // namespace zerov::savetest
