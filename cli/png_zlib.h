// A compact PNG reader and writer on zlib alone, for builds without libpng
// (the Windows tool). Same contract as png_file.h, with these readings:
//   read  - palette 1/2/4/8, gray 1/2/4/8/16, gray + alpha, RGB and RGBA
//           (8/16), Adam7 interlace; 16-bit samples scaled to 8 bits and
//           2/4-bit gray expanded exactly as the libpng back end does; CRCs
//           checked; unknown critical chunks refused; damaged image data
//           worded, and with salvage read as far, as the libpng back end.
//   write - kPalette at the smallest depth that holds the palette, kGray as
//           8-bit gray (1-bit when grayBits is 1), kRgb as 8-bit RGB; pHYs
//           when both resolutions are nonzero.
// png_file_win32.cpp makes these the tool's ReadPng / WritePng on Windows;
// natively the writer is the tool's too (png_write.cpp), and the reader is
// built so that tests can hold it against libpng.
#pragma once

#include <string>

#include "png_file.h"

namespace zerov::cli::zlibpng {

bool ReadPng(InputStream& in, const PngReadLimits& limits, PngPicture* picture, std::string* error);
bool ReadPng(const std::string& path, int maxSide, PngPicture* picture, std::string* error);
bool WritePng(OutputStream& out, const PngPicture& picture, std::string* error);
bool WritePng(const std::string& path, const PngPicture& picture, std::string* error);

}  // namespace zerov::cli::zlibpng
