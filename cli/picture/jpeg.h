// JPEG pictures for a save, read into the same neutral form as PNG files
// (png.h): libjpeg-turbo natively (jpeg_read.cpp); a build without it
// (the Windows tool: no package) refuses them (jpeg_unsupported.cpp).
#pragma once

#include <string>

#include "picture/png.h"
#include "system/file_stream.h"

namespace zerov::cli {

// True when this zerov reads JPEG files.
bool JpegBuiltIn();

// Reads a whole JPEG from `in`: one-component files as 8-bit gray, the
// others as RGB; a JFIF density in dots per inch or per centimetre becomes
// the resolution. Sizes beyond limits.maxSide are refused after the header,
// as is a picture limits.admit turns down, before the pixels take memory.
// False with *error set on any failure: "truncated JPEG file (it ends at
// byte N)", "damaged JPEG file (LIBRARY'S REASON)" for an error or for the
// first warning of corrupt data ("Corrupt JPEG data: premature end of data
// segment"), "CMYK JPEG files are not supported", the stream's read errors,
// "cancelled" (looked at once per row), or (a build without the library)
// that JPEG files are not read. With limits.salvage, a truncation or
// warning is set in picture->damage instead and the read goes on as
// libjpeg does, making up what the data lacks; the rows from the first
// one the damaged data feeds are made up (every row in part, for a file
// of several scans).
bool ReadJpeg(InputStream& in, const PngReadLimits& limits, PngPicture* picture, std::string* error);

}  // namespace zerov::cli
