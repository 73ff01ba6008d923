// The size `zerov estimate` expects (driver::ExpectGifSize), held against the
// size of the GIF the save writes: its sample plan, pictures built here of
// the kinds whose rows LZW treats differently, and the corpus's GIFs as the
// tool round-trips them (opened, then saved).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "image_convert.h"
#include "picture/quantize.h"
#include "support/corpus.h"
#include "support/large_file.h"

namespace zerov::test {
namespace {

using driver::Image;
using driver::RowRun;
using driver::SizeSampling;

// ------------------------------------------------------------------ plan

TEST(PlanSizeSample, SpreadsEqualRunsOverThePicture) {
  SizeSampling forced;  // sampled whatever the size
  forced.wholeUpTo = 0;
  forced.atLeast = 0;
  struct Case {
    const char* name;
    int width, height;
    SizeSampling sampling;
    size_t runs;  // 1 with runRows == height: the whole picture
    int runRows;
  };
  const Case cases[] = {
      {"small: whole", 100, 100, {}, 1, 100},
      {"at the bound: whole", 4096, 2048, {}, 1, 2048},
      // 2^21 pixels in runs of two rows of 4096 (8192 pixels): 256 runs.
      {"a row past it", 4096, 2049, {}, 256, 2},
      // 2^21 / 65534 = 32.0005: 33 runs, each of the two rows a run needs.
      {"wide", 32767, 300, {}, 33, 2},
      // ceil(8192 / 300) = 28 rows; 2^21 / 8400 = 249.7: 250 runs.
      {"narrow", 300, 32767, {}, 250, 28},
      // One pixel in eight (16384 x 16384 / 8 = 2^25) in runs of two rows: 1024 runs.
      {"one in eight", 16384, 16384, {}, 1024, 2},
      // 5000 pixels in runs of ceil(8192 / 100) = 82 rows: one run, mid-picture.
      {"one run", 100, 100, {0, 2, 0, 8192}, 1, 82},
      {"runs that would cover it: whole", 100, 100, {0, 1, 0, 8192}, 1, 100},
      {"share 4 of 64 x 64", 64, 64, {0, 4, 0, 128}, 8, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RowRun> plan = driver::PlanSizeSample(c.width, c.height, c.sampling);
    ASSERT_EQ(plan.size(), c.runs);
    const int64_t count = static_cast<int64_t>(plan.size());
    for (int64_t i = 0; i < count; ++i) {
      const RowRun& run = plan[static_cast<size_t>(i)];
      EXPECT_EQ(run.rows, c.runRows) << "run " << i;
      if (c.runRows == c.height) continue;
      // Inside its own share of the rows, in the middle of it.
      const int64_t first = i * c.height / count, end = (i + 1) * c.height / count;
      EXPECT_GE(run.first, first) << "run " << i;
      EXPECT_LE(run.first + run.rows, end) << "run " << i;
      EXPECT_LE(std::abs((run.first - first) - (end - run.first - run.rows)), 1) << "run " << i;
    }
    if (c.runRows == c.height) {
      EXPECT_EQ(plan[0].first, 0);
    } else {
      const int64_t pixels = int64_t{c.width} * c.height;
      const int64_t wanted = std::max(c.sampling.atLeast, pixels / c.sampling.share);
      EXPECT_GE(count * c.runRows * c.width, wanted);
    }
  }
  EXPECT_TRUE(driver::PlanSizeSample(0, 5).empty());
  EXPECT_TRUE(driver::PlanSizeSample(5, 0, forced).empty());
}

// ------------------------------------------------------------------ sizes

// The size of the GIF a save of `image` writes into a file of `dir`.
int64_t SavedSize(const TempDir& dir, const Image& image) {
  std::string error;
  auto file = driver::FileRef::Open(dir / "saved.gif", driver::FileRef::Mode::kWrite, &error);
  EXPECT_NE(file, nullptr) << error;
  if (file == nullptr) return -1;
  driver::Document doc(&ENTRYPOINT1);
  const driver::SaveOutcome saved = driver::SaveGif(doc, image, *file);
  EXPECT_EQ(saved.result, RESULT_OK);
  return file->Size();
}

double ErrorPercent(int64_t expected, int64_t real) {
  return 100.0 * static_cast<double>(expected - real) / static_cast<double>(real);
}

// Errors of a group of pictures: count, median and worst, and the worst
// few named, for the test's output.
class ErrorTable {
 public:
  explicit ErrorTable(std::string title) : title_(std::move(title)) {}
  void Add(const std::string& name, int64_t real, int64_t expected) {
    rows_.push_back({name, real, expected, ErrorPercent(expected, real)});
  }
  double Worst() const {
    double worst = 0;
    for (const Row& row : rows_) worst = std::max(worst, std::fabs(row.error));
    return worst;
  }
  void Print() {
    std::sort(rows_.begin(), rows_.end(),
              [](const Row& a, const Row& b) { return std::fabs(a.error) > std::fabs(b.error); });
    const double median = rows_.empty() ? 0 : std::fabs(rows_[rows_.size() / 2].error);
    std::printf("%s: %zu pictures, median error %.2f%%, worst %.2f%%\n", title_.c_str(), rows_.size(),
                median, Worst());
    for (size_t i = 0; i < rows_.size() && i < 5; ++i) {
      std::printf("  %-44s real %9lld  expected %9lld  %+6.2f%%\n", rows_[i].name.c_str(),
                  static_cast<long long>(rows_[i].real), static_cast<long long>(rows_[i].expected),
                  rows_[i].error);
    }
  }

 private:
  struct Row {
    std::string name;
    int64_t real, expected;
    double error;
  };
  std::string title_;
  std::vector<Row> rows_;
};

// An indexed picture of 256 grey levels whose pixel (x, y) is f(x, y).
template <typename F>
Image Picture(int width, int height, int16_t mode, F f) {
  Image image;
  image.mode = mode;
  image.width = width;
  image.height = height;
  for (int i = 0; i < 256; ++i) image.palette[0][i] = image.palette[1][i] = image.palette[2][i] = uint8_t(i);
  image.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.pixels[static_cast<size_t>(y) * width + x] = f(x, y);
  return image;
}

// Pictures of more pixels than the tool encodes whole, of the kinds whose
// rows LZW codes differently: noise (no string repeats), a photograph's
// smooth field with dithering noise, a picture that changes from top to
// bottom, lines of text on white, flat areas beside a wide noisy strip, and
// the bitmap and grayscale modes. Flat areas alone, or beside a strip too
// narrow to keep a row from repeating the one above, and one colour are
// encoded whole.
TEST(ExpectedSize, PicturesComeWithinTenPercentOfTheSave) {
  TempDir dir;
  std::mt19937 random(7);
  auto noise = [&random](int levels) { return static_cast<uint8_t>(random() % levels); };
  auto photo = [&](int x, int y) {
    const double field = 127 + 60 * std::sin(x / 97.0) * std::cos(y / 131.0) + 50 * std::sin((x + y) / 413.0);
    return static_cast<uint8_t>(std::clamp(field + noise(9) - 4.0, 0.0, 255.0));
  };
  auto blocks = [](int x, int y) { return static_cast<uint8_t>((x / 250) * 16 + y / 250); };
  struct Case {
    const char* name;
    Image image;
    bool whole;
  };
  const Case cases[] = {
      {"noise", Picture(3000, 3000, MODE_INDEXED, [&](int, int) { return noise(256); }), false},
      {"photograph", Picture(4096, 4096, MODE_INDEXED, photo), false},
      {"dark at the top, light below", Picture(2000, 6000, MODE_INDEXED, [&](int, int y) {
         return static_cast<uint8_t>(y < 3000 ? noise(4) : 200 + noise(56));
       }), false},
      {"lines of text", Picture(3000, 3000, MODE_INDEXED, [&](int x, int y) {
         const bool inLine = y % 24 < 14 && x % 700 < 640;
         return static_cast<uint8_t>(inLine && noise(5) == 0 ? noise(3) : 255);
       }), false},
      {"flat blocks beside a wide noisy strip", Picture(3000, 3000, MODE_INDEXED, [&](int x, int y) {
         return x < 2800 ? blocks(x, y) : noise(256);
       }), false},
      {"bitmap", Picture(4000, 3000, MODE_BITMAP,
                         [&](int x, int y) { return static_cast<uint8_t>(photo(x, y) < 120 + noise(30)); }),
       false},
      {"grayscale", Picture(3000, 3000, MODE_GRAYSCALE, photo), false},
      {"flat blocks", Picture(3000, 3000, MODE_INDEXED, blocks), true},
      // 8 of 3000 pixels differ from the row above: the row still repeats it.
      {"flat blocks beside a narrow noisy strip", Picture(3000, 3000, MODE_INDEXED, [&](int x, int y) {
         return x < 2992 ? blocks(x, y) : noise(256);
       }), true},
      {"one colour", Picture(3000, 3000, MODE_INDEXED, [](int, int) { return uint8_t{9}; }), true},
  };
  ErrorTable table("pictures built here");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver::Document doc(&ENTRYPOINT1);
    const driver::SizeExpectation expected = driver::ExpectGifSize(doc, c.image);
    ASSERT_EQ(expected.outcome.result, RESULT_OK);
    EXPECT_EQ(expected.whole, c.whole);
    EXPECT_TRUE(doc.Held().empty());
    const int64_t real = SavedSize(dir, c.image);
    table.Add(c.name, real, expected.bytes);
    if (c.whole) {
      EXPECT_EQ(expected.bytes, real);
      EXPECT_EQ(expected.rowsEncoded, c.image.height);
    } else {
      EXPECT_LE(std::fabs(ErrorPercent(expected.bytes, real)), 10.0)
          << "expected " << expected.bytes << ", saved " << real;
      EXPECT_LT(expected.rowsEncoded, c.image.height / 2);
    }
  }
  table.Print();
}

// ------------------------------------------------------------------ corpus

// The corpus GIF at `path` as `zerov open` and then `zerov save` hand it to
// the module: the canvas the host reads, as a PNG picture, quantized when
// RGB. False when the host refuses the file or the quantizer is not built in.
bool RoundTripImage(const std::string& path, Image* image) {
  std::string error;
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
  if (file == nullptr) return false;
  driver::ReadOutcome read;
  {
    driver::Document doc(&ENTRYPOINT1);
    read = driver::ReadGif(doc, *file);
  }
  if (read.result != RESULT_OK) return false;
  cli::PngPicture picture = cli::PngFromCanvas(std::move(read.canvas));
  if (picture.kind == cli::PngPicture::Kind::kRgb) {
    const std::atomic<bool> never{false};
    cli::QuantizeReport report;
    if (!cli::QuantizeToPalette(&picture, {}, never, &report, &error)) return false;
  }
  *image = cli::ImageFromPng(std::move(picture));
  return true;
}

std::vector<Image> CorpusRoundTrips(std::vector<std::string>* names) {
  std::vector<Image> images;
  for (const std::string& name : CorpusFiles({"valid"})) {
    Image image;
    if (!RoundTripImage(CorpusDir() + "/" + name, &image)) continue;
    images.push_back(std::move(image));
    names->push_back(name);
  }
  return images;
}

// Every corpus picture is small enough to be encoded whole: the size
// expected is the save's own.
TEST(ExpectedSizeOverCorpus, RoundTripsAreExact) {
  std::vector<std::string> names;
  const std::vector<Image> images = CorpusRoundTrips(&names);
  if (images.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir() << " (set ZEROV_CORPUS)";
  TempDir dir;
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(names[i]);
    driver::Document doc(&ENTRYPOINT1);
    const driver::SizeExpectation expected = driver::ExpectGifSize(doc, images[i]);
    ASSERT_EQ(expected.outcome.result, RESULT_OK);
    EXPECT_TRUE(expected.whole);
    EXPECT_EQ(expected.bytes, SavedSize(dir, images[i]));
  }
  RecordProperty("pictures", static_cast<int>(images.size()));
}

// The corpus pictures side by side on shelves, as one picture of several
// million pixels: drawings, text, photographs and empty stretches, whose
// rows cost LZW very different amounts. Sampled (the tool would encode
// these whole: they are a few megapixels), within 10 % each; exact where
// most rows repeat the row above and the collage is encoded whole.
TEST(ExpectedSizeOverCorpus, CollagesComeWithinTenPercentWhenSampled) {
  std::vector<std::string> names;
  const std::vector<Image> images = CorpusRoundTrips(&names);
  if (images.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir() << " (set ZEROV_CORPUS)";
  std::vector<const Image*> tiles;
  for (const Image& image : images) {
    if (image.mode == MODE_INDEXED) tiles.push_back(&image);
  }
  SizeSampling sampled;
  sampled.wholeUpTo = 0;
  TempDir dir;
  ErrorTable table("corpus collages");
  int sampledCount = 0;
  for (int width : {1000, 2500, 6000}) {
    for (int order = 0; order < 3; ++order) {
      std::vector<const Image*> shelved = tiles;
      if (order == 1) std::reverse(shelved.begin(), shelved.end());
      if (order == 2) std::shuffle(shelved.begin(), shelved.end(), std::mt19937(width));
      // Left to right, a new shelf when the next one does not fit; each
      // picture's indices kept (LZW sees indices, not colours).
      struct Placed {
        const Image* tile;
        int x, y;
      };
      std::vector<Placed> placed;
      int x = 0, y = 0, shelf = 0;
      for (const Image* tile : shelved) {
        if (tile->width > width) continue;
        if (x + tile->width > width) {
          y += shelf;
          x = shelf = 0;
        }
        placed.push_back({tile, x, y});
        x += tile->width;
        shelf = std::max(shelf, tile->height);
      }
      Image collage = Picture(width, std::min(y + shelf, 32767), MODE_INDEXED, [](int, int) { return uint8_t{0}; });
      for (const Placed& p : placed) {
        for (int row = 0; row < p.tile->height && p.y + row < collage.height; ++row) {
          std::memcpy(&collage.pixels[static_cast<size_t>(p.y + row) * width + p.x],
                      &p.tile->pixels[static_cast<size_t>(row) * p.tile->width], static_cast<size_t>(p.tile->width));
        }
      }
      const std::string name = std::to_string(width) + " wide, order " + std::to_string(order);
      SCOPED_TRACE(name);
      driver::Document doc(&ENTRYPOINT1);
      const driver::SizeExpectation expected = driver::ExpectGifSize(doc, collage, sampled);
      ASSERT_EQ(expected.outcome.result, RESULT_OK);
      const int64_t real = SavedSize(dir, collage);
      table.Add(name + (expected.whole ? " (whole)" : ""), real, expected.bytes);
      if (expected.whole) {
        EXPECT_EQ(expected.bytes, real);
      } else {
        ++sampledCount;
        EXPECT_LE(std::fabs(ErrorPercent(expected.bytes, real)), 10.0)
            << "expected " << expected.bytes << ", saved " << real;
      }
    }
  }
  table.Print();
  // Most are sampled: the test is about sampling.
  EXPECT_GE(sampledCount, 6);
}

}  // namespace
}  // namespace zerov::test
