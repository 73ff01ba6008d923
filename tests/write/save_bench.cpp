// Save speed against giflib's EGifPutLine, measured in the same run on the
// same images: prints each one's best time and the ratio giflib / ours.
// Not a test: run it by hand (a timed test would fail on a busy machine).
#include <gif_lib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "save_helpers.h"

namespace zerov::savetest {
namespace {

using Clock = std::chrono::steady_clock;

// Keeps the smallest timing, not the mean, since other work on the machine can only add time. With
// runs at 0 the start value 1e30 comes back.
double BestOf(int runs, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    work();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

// Opening the file is part of the timed work, as in SaveGiflib. A failure only prints, so after a
// line on stderr that image's time is not of a full save.
void SaveOurs(const driver::Image& image, const std::string& path) {
  std::string error;
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kWrite, &error);
  driver::Document doc(&ENTRYPOINT1);
  if (!file || driver::SaveGif(doc, image, *file).result != 0) std::fprintf(stderr, "save failed\n");
}

void SaveGiflib(const driver::Image& image, const std::string& path) {
  int error = 0;
  // The false lets giflib overwrite the file an earlier run left at the same path.
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  GifColorType colors[256];
  for (int i = 0; i < 256; ++i) colors[i].Red = colors[i].Green = colors[i].Blue = static_cast<GifByteType>(i);
  ColorMapObject* map = GifMakeMapObject(256, colors);
  EGifPutScreenDesc(gif, image.width, image.height, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr);
  std::vector<GifPixelType> row(image.width);
  for (int y = 0; y < image.height; ++y) {
    // EGifPutLine takes a non-const buffer, so each row is copied out of the const image first.
    for (int x = 0; x < image.width; ++x) row[x] = image.pixels[static_cast<size_t>(y) * image.width + x];
    EGifPutLine(gif, row.data(), image.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
}

struct BenchImage {
  const char* name;
  driver::Image image;
};

int Run() {
  Noise noise(17);
  std::vector<BenchImage> images;
  images.push_back({"noise_1500x1000", MakeImage(MODE_GRAYSCALE, 1500, 1000, [&](int, int) {
                      return static_cast<uint8_t>(noise.Next());
                    })});
  // A slow ramp plus noise of 0 to 3. The cast wraps it: the last pixel, 1999 / 8 + 1499 / 6 = 498
  // plus noise, becomes 242 to 245.
  images.push_back({"photo_like_2000x1500", MakeImage(MODE_GRAYSCALE, 2000, 1500, [&](int x, int y) {
                      return static_cast<uint8_t>((x / 8 + y / 6) + (noise.Next() % 4));
                    })});
  // Forty flat blocks of 300 x 500 pixels, each with its own value, from 0 to 9 * 16 + 3 = 147.
  images.push_back({"flat_3000x2000", MakeImage(MODE_GRAYSCALE, 3000, 2000, [](int x, int y) {
                      return static_cast<uint8_t>((x / 300) * 16 + y / 500);
                    })});
  TempFile ours("bench_ours");
  TempFile theirs("bench_giflib");
  std::printf("%-22s %10s %10s %8s\n", "image", "ours ms", "giflib ms", "ratio");
  for (const BenchImage& b : images) {
    const double tOurs = BestOf(5, [&] { SaveOurs(b.image, ours.path()); });
    const double tGif = BestOf(5, [&] { SaveGiflib(b.image, theirs.path()); });
    // A ratio above 1 means ours is faster: 10 ms against giflib's 20 ms prints 2.00.
    std::printf("%-22s %10.2f %10.2f %8.2f\n", b.name, tOurs * 1e3, tGif * 1e3, tGif / tOurs);
  }
  return 0;
}

}  // namespace
}  // namespace zerov::savetest

int main() { return zerov::savetest::Run(); }
