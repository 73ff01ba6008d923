// JPEG pictures for a save, read into the same neutral form as PNG files
// (png_file.h): libjpeg-turbo natively (jpeg_read.cpp); a build without it
// (the Windows tool: no package) refuses them (jpeg_unsupported.cpp).
#pragma once

#include <string>

#include "file_stream.h"
#include "png_file.h"

namespace zerov::cli {

// True when this zerov reads JPEG files.
bool JpegBuiltIn();

// Reads a whole JPEG from `in`: one-component files as 8-bit gray, the
// others as RGB; a JFIF density in dots per inch or per centimetre becomes
// the resolution. Sizes beyond limits.maxSide are refused after the header,
// as is a picture limits.admit turns down, before the pixels take memory.
// False with *error set on any failure: "truncated JPEG file (it ends at
// byte N)", "damaged JPEG file (LIBRARY'S REASON)", "CMYK JPEG files are
// not supported", the stream's read errors, "cancelled" (looked at once per
// row), or (a build without the library) that JPEG files are not read.
bool ReadJpeg(InputStream& in, const PngReadLimits& limits, PngPicture* picture, std::string* error);

}  // namespace zerov::cli
