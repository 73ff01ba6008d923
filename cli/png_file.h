// PNG files through libpng: what the tool reads for a save and writes after
// an open, in a neutral form (one byte per sample, palette as triples).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zerov::cli {

struct PngPicture {
  enum class Kind { kPalette, kGray, kRgb };
  Kind kind = Kind::kPalette;
  int width = 0;
  int height = 0;
  // kGray only: 1 when the file held 1-bit gray (pixels are then 0 black,
  // 1 white, as the file has them); 8 otherwise (levels 0..255, other
  // depths scaled to 8 bits).
  int grayBits = 8;
  // One byte per pixel (palette index or gray level), three (R, G, B) for kRgb.
  std::vector<uint8_t> pixels;
  std::vector<std::array<uint8_t, 3>> palette;  // kPalette: 1..256 entries
  bool alphaIgnored = false;  // the file had tRNS or an alpha channel
  // Physical pixel size in pixels per metre; 0 when the file gave none (or
  // gave only an aspect ratio).
  uint32_t pixelsPerMetreX = 0;
  uint32_t pixelsPerMetreY = 0;
};

// Reads a whole PNG. Images wider or taller than maxSide are refused after
// the header, before their pixels take memory. False with *error set on any
// failure.
bool ReadPng(const std::string& path, int maxSide, PngPicture* picture, std::string* error);

// Writes kPalette (at the smallest bit depth that holds the palette) or kRgb
// (8 bits per sample), with a pHYs chunk when both resolutions are nonzero.
// False with *error set on any failure.
bool WritePng(const std::string& path, const PngPicture& picture, std::string* error);

}  // namespace zerov::cli
