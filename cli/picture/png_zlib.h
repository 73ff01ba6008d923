// A compact PNG reader and writer on zlib alone, for builds without libpng
// (the Windows tool). Same contract as png.h, with these readings:
//   read  - palette 1/2/4/8, gray 1/2/4/8/16, gray + alpha, RGB and RGBA
//           (8/16), Adam7 interlace; 16-bit samples scaled to 8 bits and
//           2/4-bit gray expanded exactly as the libpng back end does; CRCs
//           checked; unknown critical chunks refused; damaged image data
//           worded, and with salvage read as far, as the libpng back end.
//   write - kPalette at the smallest depth that holds the palette, kGray as
//           8-bit gray (1-bit when grayBits is 1), kRgb as 8-bit RGB; pHYs
//           when both resolutions are nonzero.
// png_win32.cpp makes these the tool's ReadPng / WritePng on Windows;
// natively the writer is the tool's too (png_write.cpp), and the reader is
// built so that tests can hold it against libpng.
#pragma once

#include <cstdint>
#include <string>

#include "picture/png.h"

namespace zerov::cli::zlibpng {

bool ReadPng(InputStream& in, const PngReadLimits& limits, PngPicture* picture, std::string* error);
bool ReadPng(const std::string& path, int maxSide, PngPicture* picture, std::string* error);
bool WritePng(OutputStream& out, const PngPicture& picture, std::string* error);
bool WritePng(const std::string& path, const PngPicture& picture, std::string* error);

// How a picture's pixels are deflated, on every build. Rows are
// never filtered but gray ones: palette indices predict nothing, and RGB
// canvases made from GIF palettes are dithered or flat, where the filtered
// bytes compress worse (half the size without filters on the benchmark's
// animation, a third less over the corpus). Level 3 for 8-bit palette
// pictures of a megapixel or more, where the encode is most of the tool's
// time: on dithered photographs it is a quarter faster and smaller than
// level 6, whose lazy matching there finds worse matches. Everything else
// at level 6, which is smallest for small files and bitmaps at a cost of
// milliseconds (bench/README.md has the measurements).
constexpr int kPngLargePixels = 1000000;
inline int PngDeflateLevel(const PngPicture& picture) {
  const bool large = static_cast<int64_t>(picture.width) * picture.height >= kPngLargePixels;
  return picture.kind == PngPicture::Kind::kPalette && picture.palette.size() > 16 && large ? 3 : 6;
}

}  // namespace zerov::cli::zlibpng
