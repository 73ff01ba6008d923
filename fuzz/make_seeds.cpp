// Writes seed inputs for the fuzz targets, built with the tests' GIF
// builder: make_seeds DIR fills DIR/open, DIR/codec, DIR/roundtrip, DIR/host.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/gif_builder.h"

namespace {

using namespace zerov::test;

// A file that cannot be opened is reported and skipped, so the remaining seeds are still written.
void Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Repeatable values from 0 to colors - 1; colors must not be 0. The i / 7 term shifts the pattern
// every seven pixels: with 4 colors and seed 1, pixels 0 to 6 are 1 and pixels 7 to 13 are 2.
std::vector<uint8_t> Pixels(int count, int colors, int seed) {
  std::vector<uint8_t> pixels(count);
  for (int i = 0; i < count; ++i) pixels[i] = static_cast<uint8_t>((i * (seed + 3) + i / 7 + seed) % colors);
  return pixels;
}

ImageSpec Img(uint16_t left, uint16_t top, uint16_t width, uint16_t height, int colors, int seed) {
  ImageSpec image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  image.pixels = Pixels(width * height, colors, seed);
  return image;
}

ScreenSpec Scr(uint16_t width, uint16_t height, size_t entries) {
  ScreenSpec screen;
  screen.width = width;
  screen.height = height;
  // With 0 entries no global table is set, so each image needs a local one.
  if (entries > 0) screen.globalTable = GradientTable(entries, 1);
  return screen;
}

void OpenSeeds(const std::string& dir) {
  {
    GifBuilder gif;
    gif.Header().Screen(Scr(8, 8, 4)).Image(Img(0, 0, 8, 8, 4, 1)).Trailer();
    Write(dir + "/plain.gif", gif.bytes());
  }
  {
    // Backdrop, extensions, interlace, local table: RGB delivery.
    GifBuilder gif;
    ImageSpec second = Img(5, 3, 9, 7, 16, 2);
    second.interlaced = true;
    // The pixels run up to 15, beyond the 8 entries of the global table.
    second.localTable = GradientTable(16, 4);
    second.subBlockSize = 11;
    gif.Header().Screen(Scr(20, 12, 8)).Comment("seed").GraphicControl(1, 10, 2);
    gif.Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}});
    // The lone zero byte sits between the two images, outside any block.
    gif.Image(Img(1, 1, 10, 6, 8, 1)).Byte(0).Image(second).Trailer();
    Write(dir + "/multi.gif", gif.bytes());
  }
  {
    // 8-bit codes that grow to 12 bits and clear.
    GifBuilder gif;
    gif.Header().Screen(Scr(96, 64, 256)).Image(Img(0, 0, 96, 64, 256, 5)).Trailer();
    Write(dir + "/wide-codes.gif", gif.bytes());
  }
  {
    // No global table, two local tables, GIF87a.
    GifBuilder gif;
    ImageSpec a = Img(0, 0, 6, 6, 4, 1), b = Img(2, 2, 6, 6, 2, 2);
    a.localTable = GradientTable(4, 7);
    b.localTable = GradientTable(2, 8);
    gif.Header("GIF87a").Screen(Scr(8, 8, 0)).Image(a).Image(b).Trailer();
    Write(dir + "/locals87.gif", gif.bytes());
  }
  {
    // Codes across one-byte sub-blocks; a two-colour image at code size 1.
    GifBuilder gif;
    ImageSpec tiny = Img(0, 0, 12, 5, 256, 3), binary = Img(2, 1, 9, 4, 2, 4);
    tiny.subBlockSize = 1;
    // The clear code is then 2 and the end code 3, and codes start at 2 bits.
    binary.minCodeSize = 1;
    binary.subBlockSize = 3;
    gif.Header().Screen(Scr(12, 5, 256)).Image(tiny).Image(binary).Trailer();
    Write(dir + "/short-blocks.gif", gif.bytes());
  }
}

// Each seed is a four-byte head followed by LZW data, raw for odd roots and in sub-blocks for even
// ones.
void CodecSeeds(const std::string& dir) {
  for (int root = 0; root <= 11; ++root) {
    // Pixels are bytes, so the colors stop at 256: root 3 gives 8, roots 8 to 11 all give 256.
    const int colors = 1 << (root < 8 ? root : 8);
    const std::vector<Code> codes = LzwCodes(Pixels(3000, colors, root), root);
    // Bit 0 of the second byte follows the root's parity and picks the layout below. The last two
    // bytes are 0x0BB8, low byte first: 3000, the pixel count.
    std::vector<uint8_t> seed = {static_cast<uint8_t>(root), static_cast<uint8_t>(root & 1 ? 0xF3 : 0x0A),
                                 0xB8, 0x0B};
    const std::vector<uint8_t> packed = PackCodes(codes);
    if (seed[1] & 1) {
      seed.insert(seed.end(), packed.begin(), packed.end());
    } else {
      for (const auto& block : SplitSubBlocks(packed)) {
        // Each sub-block is preceded by its length in one byte, so it can hold at most 255 bytes.
        seed.push_back(static_cast<uint8_t>(block.size()));
        seed.insert(seed.end(), block.begin(), block.end());
      }
      // A zero length ends the chain of sub-blocks.
      seed.push_back(0);
    }
    Write(dir + "/root" + std::to_string(root) + ".bin", seed);
  }
}

// Fixed 64-byte patterns, the same on every run. The k terms set the files apart: byte 2 is 74 in
// seed0 and 74 + 101 + 2 = 177 in seed1.
void ByteSeeds(const std::string& dir, int count) {
  for (int k = 0; k < count; ++k) {
    std::vector<uint8_t> seed(64);
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 37 + k * 101 + (i * k) % 13);
    Write(dir + "/seed" + std::to_string(k) + ".bin", seed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string root = argv[1];
  ::mkdir(root.c_str(), 0755);
  // mkdir makes one level at a time, so DIR itself had to come first. Its result is ignored, which
  // lets a rerun over existing directories go on and overwrite the files.
  for (const char* target : {"open", "codec", "roundtrip", "host"}) ::mkdir((root + "/" + target).c_str(), 0755);
  OpenSeeds(root + "/open");
  CodecSeeds(root + "/codec");
  ByteSeeds(root + "/roundtrip", 12);
  ByteSeeds(root + "/host", 12);
  return 0;
}
