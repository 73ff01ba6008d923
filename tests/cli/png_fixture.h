// PNG files for the tool's tests, written and read with libpng directly
// (not through the tool's own PNG code), and GIFs decoded by giflib as the
// oracle for what a save wrote.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zerov::test {

using Triple = std::array<uint8_t, 3>;

struct PngFixture {
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int bitDepth = 8;
  int width = 0;
  int height = 0;
  // Samples in row order, one per channel, each below 2^bitDepth.
  std::vector<uint16_t> samples;
  std::vector<Triple> palette;
  // tRNS: palette alphas (palette), one gray level (gray) or R, G, B (RGB)
  std::vector<uint8_t> transparency;
  uint32_t pixelsPerMetreX = 0;       // pHYs written when nonzero
  uint32_t pixelsPerMetreY = 0;
};

void WritePngFixture(const std::string& path, const PngFixture& png);

struct PngContents {
  bool ok = false;
  int colorType = 0;
  int bitDepth = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> samples;  // unpacked: one byte per sample
  std::vector<Triple> palette;
  bool hasPhys = false;
  uint32_t pixelsPerMetreX = 0;
  uint32_t pixelsPerMetreY = 0;
  int physUnit = -1;
};

PngContents ReadPngContents(const std::string& path);

struct GifContents {
  bool ok = false;
  std::string error;
  int width = 0;
  int height = 0;
  std::vector<Triple> colors;  // the first image's colours, one per pixel
};

// Decodes the first image of a GIF with giflib (false `ok` when this build
// has no giflib: check HaveGifOracle first).
GifContents DecodeGifWithOracle(const std::string& path);
bool HaveGifOracle();

}  // namespace zerov::test
