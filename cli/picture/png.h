// PNG files: what the tool reads for a save and writes after an open, in a
// neutral form (one byte per sample, palette as triples), over the tool's
// byte streams. libpng reads natively (png_libpng.cpp); the Windows build,
// which has no libpng package, has the zlib back end of png_zlib.h serve
// these calls (png_win32.cpp). Both write with the zlib back end
// (png_write.cpp natively), which deflates large pictures in strips on
// several threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/read_rules.h"
#include "picture/damage.h"
#include "system/file_stream.h"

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
  // kRgb: that alpha was composed over PngReadLimits::background instead of
  // being dropped (flattenAlpha).
  bool alphaFlattened = false;
  // Physical pixel size in pixels per metre; 0 when the file gave none (or
  // gave only an aspect ratio).
  uint32_t pixelsPerMetreX = 0;
  uint32_t pixelsPerMetreY = 0;
  // A damaged file read with PngReadLimits::salvage: its first damage and
  // the rows it leaves made up (black or palette index 0 for a PNG, the
  // library's fill for a JPEG). Empty cause when the file was whole.
  PictureDamage damage;
};

// What a read lets through, judged from the header before any pixel takes
// memory.
struct PngReadLimits {
  int maxSide = kMaxHostExtent;  // rows and columns
  // Called with the picture's size and bytes per pixel (3 for RGB, else 1)
  // once the header has passed maxSide; false, with *error set, refuses the
  // file. The tool's pixel limit and the memory its jobs share live here.
  std::function<bool(int width, int height, int channels, std::string* error)> admit;
  // When set, the colour (R, G, B) an RGB picture's alpha or tRNS is
  // composed over (libpng back end; the zlib one, whose tool has no
  // quantizer for RGB anyway, drops it). Otherwise, and always for palette
  // and gray pictures, the pixels stay as they are, transparency dropped.
  bool flattenAlpha = false;
  std::array<uint8_t, 3> background = {255, 255, 255};
  // A file whose data is cut or corrupt after its header has passed (and
  // its picture is admitted) is read as far as it goes instead of refused:
  // the rest is made up, and PngPicture::damage says so. Read errors of the
  // stream and an interrupt still fail.
  bool salvage = false;
};

// Reads a whole PNG from `in`. Images wider or taller than maxSide are
// refused after the header, before their pixels take memory. False with
// *error set on any failure: "not a PNG file", "truncated PNG file (it ends
// at byte N)", the stream's read errors, "damaged PNG file (REASON)" (both
// back ends word damaged image data alike: "IDAT: CRC error", "Not enough
// image data"), "cancelled" when the stream's interrupt flag is set (looked
// at once per row). With limits.salvage, damage met in the image data is
// set in picture->damage instead; both back ends then keep the same rows.
bool ReadPng(InputStream& in, const PngReadLimits& limits, PngPicture* picture, std::string* error);
// The same from a file, not interruptible.
bool ReadPng(const std::string& path, int maxSide, PngPicture* picture, std::string* error);

// Writes kPalette (at the smallest bit depth that holds the palette) or kRgb
// (8 bits per sample), with a pHYs chunk when both resolutions are nonzero,
// and finishes the stream. False with *error set on any failure: the
// stream's write errors, "cancelled" when its interrupt flag is set (looked
// at once per row).
bool WritePng(OutputStream& out, const PngPicture& picture, std::string* error);
// The same into a file it creates or empties, not interruptible.
bool WritePng(const std::string& path, const PngPicture& picture, std::string* error);

}  // namespace zerov::cli
