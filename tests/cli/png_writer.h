// PNG files of any colour type, depth and interlace written with libpng
// directly, for holding the zlib back end against libpng; and the one
// comparison of two decoded pictures both PNG tests use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/png.h"

namespace zerov::test {

struct PngSpec {
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  std::vector<uint16_t> samples;  // row order, one per channel, each below 2^bitDepth
  std::vector<std::array<uint8_t, 3>> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image
  bool grayTransparent = false;       // tRNS naming gray level 0
  uint32_t pixelsPerMetreX = 0;       // pHYs written when nonzero
  uint32_t pixelsPerMetreY = 0;
  int filters = 0;  // the row filters libpng may choose from (PNG_FILTER_*), 0: its default
};

// False with a message on stderr when libpng refuses.
bool WritePngWithLibpng(const std::string& path, const PngSpec& spec);

// Empty when equal, else the first field that differs.
std::string DifferenceBetween(const cli::PngPicture& a, const cli::PngPicture& b);

}  // namespace zerov::test
