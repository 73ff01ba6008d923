// Writes samples/sample.gif: a small picture made of several images (a sky,
// an interlaced hill, a sun with a table of its own), built with the fixture
// builder. Usage: zerov_make_sample [output path].
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/gif_builder.h"

using namespace zerov::test;

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : std::string(ZEROV_SOURCE_DIR) + "/samples/sample.gif";
  constexpr int kWidth = 160, kHeight = 120;

  // Global table: 16 blues for the sky, 16 greens for the hill.
  ColorTable global(32);
  for (int i = 0; i < 16; ++i) {
    global[i] = {static_cast<uint8_t>(40 + i * 6), static_cast<uint8_t>(90 + i * 8), 255};
    global[16 + i] = {static_cast<uint8_t>(20 + i * 4), static_cast<uint8_t>(100 + i * 9),
                      static_cast<uint8_t>(30 + i * 3)};
  }
  ScreenSpec screen;
  screen.width = kWidth;
  screen.height = kHeight;
  screen.globalTable = global;
  screen.backgroundIndex = 0;

  ImageSpec sky;
  sky.width = kWidth;
  sky.height = 80;
  sky.pixels.resize(size_t{kWidth} * sky.height);
  for (int y = 0; y < sky.height; ++y)
    for (int x = 0; x < kWidth; ++x) sky.pixels[y * kWidth + x] = static_cast<uint8_t>(15 - y * 16 / 80);

  ImageSpec hill;
  hill.top = 60;
  hill.width = kWidth;
  hill.height = 60;
  hill.interlaced = true;
  hill.pixels.resize(size_t{kWidth} * hill.height);
  // Above the ridge line the hill image repeats the sky, so it reads as one scene.
  for (int y = 0; y < hill.height; ++y) {
    const int skyShade = std::max(0, 15 - (y + hill.top) * 16 / 80);
    for (int x = 0; x < kWidth; ++x) {
      const int ridge = static_cast<int>(20 + 12 * std::sin(x / 18.0) + 6 * std::sin(x / 7.0 + 1));
      const int grass = 16 + std::min(15, (y - ridge) / 3);
      hill.pixels[y * kWidth + x] = static_cast<uint8_t>(y < ridge ? skyShade : grass);
    }
  }

  // The sun has its own table, so the picture is delivered as RGB.
  ImageSpec sun;
  sun.left = 110;
  sun.top = 12;
  sun.width = 32;
  sun.height = 32;
  sun.localTable.resize(8);
  for (int i = 0; i < 7; ++i)
    sun.localTable[i] = {255, static_cast<uint8_t>(250 - i * 22), static_cast<uint8_t>(120 - i * 17)};
  // The sky colour at the sun's height, for the corners around the disc.
  sun.localTable[7] = global[15 - (sun.top + 16) * 16 / 80];
  sun.pixels.resize(32 * 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const double r = std::hypot(x - 15.5, y - 15.5);
      sun.pixels[y * 32 + x] = r > 15 ? 7 : static_cast<uint8_t>(std::min(6.0, r / 2.3));
    }
  }
  GifBuilder gif;
  gif.Header().Screen(screen).Comment("ZEROV sample: sky, hill, sun");
  gif.Image(sky).Image(hill).Image(sun).Trailer();
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(gif.bytes().data()), static_cast<std::streamsize>(gif.size()));
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("%s: %zu bytes\n", out.c_str(), gif.size());
  return 0;
}
