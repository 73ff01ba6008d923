// The quantizer's mapping of pixels onto a palette, held against an
// exhaustive search: the nearest entry of every colour, the palette's
// k-means step, the dithering and where it is applied, and results that do
// not depend on the number of threads.
#include "picture/quantize_remap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace zerov::cli {
namespace {

// The entry nearest to (r, g, b) by squared distance, the lowest index of
// those equally near.
int Nearest(const std::vector<Rgb>& palette, int r, int g, int b) {
  int best = 0;
  int bestDistance = INT32_MAX;
  for (size_t i = 0; i < palette.size(); ++i) {
    const int dr = r - palette[i][0], dg = g - palette[i][1], db = b - palette[i][2];
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

std::vector<Rgb> RandomPalette(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Rgb> palette(count);
  for (Rgb& colour : palette) {
    for (uint8_t& sample : colour) sample = static_cast<uint8_t>(random() & 0xFF);
  }
  return palette;
}

// A width x height picture: a diagonal ramp with noise of +-`noise` levels.
std::vector<uint8_t> RampPicture(int width, int height, int noise, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> rgb;
  rgb.reserve(size_t{3} * width * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int base[3] = {x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1), (x + y) % 256};
      for (int c = 0; c < 3; ++c) {
        const int jitter = noise == 0 ? 0 : static_cast<int>(random() % (2 * noise + 1)) - noise;
        rgb.push_back(static_cast<uint8_t>(std::clamp(base[c] + jitter, 0, 255)));
      }
    }
  }
  return rgb;
}

TEST(NearestEntryTest, FindsWhatAnExhaustiveSearchFinds) {
  std::vector<Rgb> greys, corners;
  for (int v = 0; v < 256; ++v) greys.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
  for (int i = 0; i < 8; ++i) {
    corners.push_back({static_cast<uint8_t>(i & 1 ? 255 : 0), static_cast<uint8_t>(i & 2 ? 255 : 0),
                       static_cast<uint8_t>(i & 4 ? 255 : 0)});
  }
  std::vector<Rgb> repeated = RandomPalette(40, 7);
  repeated[9] = repeated[3];  // ties, to the lower index
  repeated[21] = repeated[20];
  const struct {
    const char* what;
    std::vector<Rgb> palette;
  } cases[] = {
      {"256 random entries", RandomPalette(256, 1)},
      {"7 random entries", RandomPalette(7, 2)},
      {"one entry", {{12, 200, 99}}},
      {"repeated entries", repeated},
      {"every grey: ties halfway between two", greys},
      {"the cube's corners: ties everywhere on the midplanes", corners},
      {"entries packed in one cell", {{100, 100, 100}, {101, 100, 100}, {100, 103, 100}, {102, 102, 102}, {103, 101, 100}}},
  };
  std::mt19937 random(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NearestEntry nearest(c.palette);
    int wrong = 0;
    auto check = [&](int r, int g, int b) {
      const int found = nearest.Find(r, g, b), expected = Nearest(c.palette, r, g, b);
      if (found != expected && ++wrong <= 5) {
        ADD_FAILURE() << "colour " << r << "," << g << "," << b << ": " << found << " instead of " << expected;
      }
    };
    // Every fifth level (0, 5, .., 255) on each channel, then random colours.
    for (int r = 0; r < 256; r += 5) {
      for (int g = 0; g < 256; g += 5) {
        for (int b = 0; b < 256; b += 5) check(r, g, b);
      }
    }
    for (int i = 0; i < 100000; ++i) {
      check(random() & 0xFF, random() & 0xFF, random() & 0xFF);
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(DistinctColorsTest, ListsThemInOrderOfAppearanceUpToTheLimit) {
  const Rgb a = {1, 2, 3}, b = {250, 0, 0}, c = {0, 0, 0}, d = {255, 255, 255};
  const struct {
    const char* what;
    std::vector<Rgb> pixels;
    int limit;
    bool fits;
    std::vector<Rgb> colours;
  } cases[] = {
      {"none", {}, 2, true, {}},
      {"one colour", {a, a, a}, 2, true, {a}},
      {"as many as the limit", {b, a, b, c, a, b}, 3, true, {b, a, c}},
      {"one more than the limit", {b, a, b, c, a, d}, 3, false, {}},
      {"black and white count", {c, d, c, d}, 2, true, {c, d}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<uint8_t> rgb;
    for (const Rgb& pixel : k.pixels) rgb.insert(rgb.end(), pixel.begin(), pixel.end());
    std::vector<Rgb> colours;
    ASSERT_EQ(DistinctColors(rgb.data(), k.pixels.size(), k.limit, &colours), k.fits);
    if (k.fits) {
      EXPECT_EQ(colours, k.colours);
    }
  }
  // 256 colours, each four times over and never twice in a row: each must
  // be found again, not counted once more.
  std::vector<uint8_t> many;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 256; ++i) many.insert(many.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), 9});
  }
  std::vector<Rgb> colours;
  EXPECT_TRUE(DistinctColors(many.data(), many.size() / 3, 256, &colours));
  EXPECT_EQ(colours.size(), 256u);
  EXPECT_FALSE(DistinctColors(many.data(), many.size() / 3, 255, &colours));
}

struct Mapped {
  std::vector<Rgb> palette;
  std::vector<uint8_t> indices;
  uint64_t error = 0;
  bool finished = false;
};

Mapped Map(const std::vector<uint8_t>& rgb, int width, int height, const std::vector<Rgb>& palette, bool refine,
           float dither, int threads) {
  RemapJob job;
  job.rgb = rgb.data();
  job.width = width;
  job.height = height;
  job.refine = refine;
  job.dither = dither;
  job.threads = threads;
  Mapped mapped;
  mapped.palette = palette;
  mapped.indices.assign(static_cast<size_t>(width) * height, 0);
  mapped.finished = RemapPicture(job, &mapped.palette, mapped.indices.data(), &mapped.error);
  return mapped;
}

uint64_t ErrorOf(const std::vector<uint8_t>& rgb, const std::vector<Rgb>& palette, const std::vector<uint8_t>& indices) {
  uint64_t sum = 0;
  for (size_t i = 0; i < indices.size(); ++i) {
    for (int c = 0; c < 3; ++c) sum += static_cast<uint64_t>(std::abs(rgb[3 * i + c] - palette[indices[i]][c]));
  }
  return sum;
}

// Several stripes and bands of rows, an odd width: the threads split the
// work differently each time, and the result must not show it.
TEST(RemapPictureTest, ResultDoesNotDependOnTheThreads) {
  const int width = 257, height = 700;
  const std::vector<uint8_t> rgb = RampPicture(width, height, 24, 5);
  std::vector<Rgb> palette = RandomPalette(64, 11);
  palette[17] = {0, 0, 0};
  for (float dither : {0.0f, 0.5f, 1.0f}) {
    for (bool refine : {false, true}) {
      SCOPED_TRACE("dither " + std::to_string(dither) + (refine ? ", refined" : ""));
      const Mapped one = Map(rgb, width, height, palette, refine, dither, 1);
      ASSERT_TRUE(one.finished);
      EXPECT_EQ(one.error, ErrorOf(rgb, one.palette, one.indices));
      for (int threads : {2, 5}) {
        const Mapped more = Map(rgb, width, height, palette, refine, dither, threads);
        EXPECT_EQ(more.palette, one.palette) << threads << " threads";
        EXPECT_EQ(more.indices, one.indices) << threads << " threads";
        EXPECT_EQ(more.error, one.error) << threads << " threads";
      }
    }
  }
}

// Undithered, every pixel gets the nearest entry of the palette as it ends:
// each entry moved to the mean of the pixels nearest it before, except
// black and the entries no pixel was nearest to. Without `refine` the
// palette stays.
TEST(RemapPictureTest, RefiningMovesEntriesToTheirPixelsMean) {
  const int width = 90, height = 70;
  const std::vector<uint8_t> rgb = RampPicture(width, height, 10, 8);
  std::vector<Rgb> palette = RandomPalette(32, 4);
  palette[5] = {0, 0, 0};
  palette[6] = {255, 255, 255};  // the ramp's blue never exceeds its red and green: nearest to no pixel
  std::vector<uint64_t> sums(4 * palette.size(), 0);
  for (size_t i = 0; i < rgb.size() / 3; ++i) {
    const int e = Nearest(palette, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    for (int c = 0; c < 3; ++c) sums[4 * e + c] += rgb[3 * i + c];
    sums[4 * e + 3] += 1;
  }
  std::vector<Rgb> moved = palette;
  for (size_t e = 0; e < palette.size(); ++e) {
    const uint64_t n = sums[4 * e + 3];
    if (n == 0 || e == 5) continue;
    for (int c = 0; c < 3; ++c) moved[e][c] = static_cast<uint8_t>((sums[4 * e + c] + n / 2) / n);
  }
  ASSERT_EQ(sums[4 * 6 + 3], 0u);

  for (bool refine : {true, false}) {
    SCOPED_TRACE(refine ? "refined" : "kept");
    const Mapped mapped = Map(rgb, width, height, palette, refine, 0.0f, 1);
    ASSERT_TRUE(mapped.finished);
    EXPECT_EQ(mapped.palette, refine ? moved : palette);
    for (size_t i = 0; i < mapped.indices.size(); ++i) {
      ASSERT_EQ(mapped.indices[i], Nearest(mapped.palette, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])) << "pixel " << i;
    }
    EXPECT_EQ(mapped.error, ErrorOf(rgb, mapped.palette, mapped.indices));
  }
}

// Mean over blocks of 8 x 8 pixels of one channel's difference between the
// picture and what the indices show.
double BlockError(const std::vector<uint8_t>& rgb, int width, int height, int left, int right,
                  const std::vector<Rgb>& palette, const std::vector<uint8_t>& indices) {
  double sum = 0;
  int blocks = 0;
  for (int top = 0; top + 8 <= height; top += 8) {
    for (int x0 = left; x0 + 8 <= right; x0 += 8) {
      double difference = 0;
      for (int y = top; y < top + 8; ++y) {
        for (int x = x0; x < x0 + 8; ++x) {
          const size_t i = static_cast<size_t>(y) * width + x;
          difference += rgb[3 * i] - palette[indices[i]][0];
        }
      }
      sum += std::abs(difference) / 64;
      ++blocks;
    }
  }
  return sum / blocks;
}

// Left half: a slow grey ramp between the palette's four greys, which the
// plain mapping turns into bands; dithering brings each area's mean back to
// the picture's. Right half: columns of one pixel, alternating between
// colours that map to different entries, texture that hides any banding:
// left as the plain mapping has it.
TEST(RemapPictureTest, DithersFlatAreasAndLeavesTexture) {
  const int width = 256, height = 96, half = 128;
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t v = static_cast<uint8_t>(x < half ? 20 + x * 200 / half : (x % 2 == 0 ? 120 : 135));
      rgb.insert(rgb.end(), {v, v, v});
    }
  }
  const std::vector<Rgb> palette = {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}};
  const Mapped dithered = Map(rgb, width, height, palette, true, 1.0f, 1);
  // The plain mapping onto the palette the dithering ended with.
  const Mapped plain = Map(rgb, width, height, dithered.palette, false, 0.0f, 1);
  ASSERT_TRUE(plain.finished && dithered.finished);
  const double plainBlocks = BlockError(rgb, width, height, 0, half, plain.palette, plain.indices);
  const double ditheredBlocks = BlockError(rgb, width, height, 0, half, dithered.palette, dithered.indices);
  EXPECT_LT(ditheredBlocks, plainBlocks / 3) << "plain " << plainBlocks << ", dithered " << ditheredBlocks;
  int changed = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = half + 1; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      changed += dithered.indices[i] != plain.indices[i];
    }
  }
  EXPECT_EQ(changed, 0);
}

TEST(RemapPictureTest, ReportsEveryRowOfEachPassAndStopsWhenTold) {
  const int width = 50, height = 300;
  const std::vector<uint8_t> rgb = RampPicture(width, height, 4, 2);
  const std::vector<Rgb> palette = RandomPalette(16, 9);
  for (bool refine : {false, true}) {
    for (float dither : {0.0f, 1.0f}) {
      SCOPED_TRACE(std::string(refine ? "refined" : "kept") + ", dither " + std::to_string(dither));
      RemapJob job;
      job.rgb = rgb.data();
      job.width = width;
      job.height = height;
      job.refine = refine;
      job.dither = dither;
      job.threads = 2;
      int most = 0, calls = 0, total = 0;
      job.progress = [&](int done, int all) {
        most = std::max(most, done);
        total = all;
        ++calls;
        return true;
      };
      std::vector<Rgb> moved = palette;
      std::vector<uint8_t> indices(static_cast<size_t>(width) * height);
      ASSERT_TRUE(RemapPicture(job, &moved, indices.data()));
      const int rows = (refine ? 2 : 1) * height;
      EXPECT_EQ(total, rows);
      EXPECT_EQ(most, rows);
      EXPECT_GE(calls, rows / 64);

      job.threads = 1;
      calls = 0;
      job.progress = [&](int, int) { return ++calls < 2; };
      moved = palette;
      EXPECT_FALSE(RemapPicture(job, &moved, indices.data()));
      EXPECT_EQ(calls, 2);
    }
  }
}

TEST(RemapThreadsTest, SharesTheProcessorsAmongTheJobs) {
  const struct {
    int jobs, files, processors, threads;
  } cases[] = {
      {0, 1, 16, kMostRemapThreads},  // one file: as many as are worth it
      {0, 16, 16, 1},                 // a job per processor: one each
      {0, 3, 16, kMostRemapThreads},  // three jobs: 5 processors each, capped
      {8, 100, 16, 2},                // -j 8 on 16 processors
      {4, 2, 4, 2},                   // -j 4 but two files: two jobs run
      {16, 100, 4, 1},                // more jobs than processors
      {1, 5, 1, 1},                   // one processor
      {0, 1, 0, 1},                   // unknown processors count as one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RemapThreads(c.jobs, c.files, c.processors), c.threads)
        << "-j " << c.jobs << ", " << c.files << " files, " << c.processors << " processors";
  }
}

}  // namespace
}  // namespace zerov::cli
