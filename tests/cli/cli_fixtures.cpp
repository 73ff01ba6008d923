/*
 * Builds GIF bytes and PNG fixtures in memory from sizes and samples, and offers small checks on a
 * scratch folder's entries and the tool's messages. The GIF makers chain calls on a GifBuilder and
 * return its bytes, leaving it to the caller to write them to a file. MakeDevice is the one helper
 * that creates something on disk.
 */
#include "cli_fixtures.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <utility>

namespace zerov::test {

const std::vector<uint8_t> kPrecious = {'k', 'e', 'e', 'p', ' ', 'm', 'e'};

ColorTable FourColours() { return {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}}; }

std::vector<uint8_t> SimpleGif(uint16_t width, uint16_t height, const std::vector<uint8_t>& pixels,
                               uint8_t aspectByte, bool interlaced) {
  GifBuilder gif;
  gif.Header().Screen({width, height, FourColours(), 8, 0, aspectByte});
  ImageSpec image;
  image.width = width;
  image.height = height;
  // Passed on as given: the caller matches the length to width * height and keeps indices within
  // the four colours, 0 to 3.
  image.pixels = pixels;
  image.interlaced = interlaced;
  gif.Image(image).Trailer();
  return gif.bytes();
}

std::vector<uint8_t> RgbCanvasBomb(uint16_t width, uint16_t height) {
  GifBuilder gif;
  gif.Header().Screen({width, height, FourColours(), 8, 0, 0});
  ImageSpec dot;
  dot.width = 1;
  dot.height = 1;
  dot.pixels = {1};
  dot.localTable = {{1, 2, 3}, {200, 100, 50}};
  gif.Image(dot);
  // The same spec serves twice: only its position changes, so the second image keeps the local
  // table and pixel index 1.
  dot.left = 1;
  gif.Image(dot).Trailer();
  return gif.bytes();
}

bool MakeDevice(const std::string& path, unsigned major, unsigned minor) {
  if (mknod(path.c_str(), S_IFCHR | 0666, makedev(major, minor)) != 0) return false;
  // Creating the node does not prove it usable, so it is opened once; on false it may already
  // exist at `path`.
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  close(fd);
  return true;
}

std::vector<uint8_t> Pattern(size_t count, int modulo) {
  std::vector<uint8_t> pixels(count);
  // With modulo 4 the first six values are 0, 3, 2, 2, 1, 0: the i / 3 term shifts the plain step
  // of 7. A modulo of 1 to 256 keeps each index within a byte.
  for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / 3) % modulo);
  return pixels;
}

std::vector<std::string> Others(const ScratchDir& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> others;
  for (const auto& name : dir.Entries()) {
    bool known = false;
    for (const auto& e : expected) known = known || name == e;
    if (!known) others.push_back(name);
  }
  return others;
}

PngFixture MakePng(int colorType, int depth, int width, int height, std::vector<uint16_t> samples,
                   std::vector<Triple> palette) {
  PngFixture png;
  png.colorType = colorType;
  png.bitDepth = depth;
  png.width = width;
  png.height = height;
  png.samples = std::move(samples);
  png.palette = std::move(palette);
  return png;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int FirstMadeUpRow(const std::string& messages) {
  const std::string key = "; rows ";
  const size_t at = messages.find(key);
  // atoi stops at the first character that is not a digit, so "; rows 16 to 47" gives 16.
  return at == std::string::npos ? -1 : std::atoi(messages.c_str() + at + key.size());
}

}  // namespace zerov::test
