/*
 * Writes a PNG through libpng exactly as a spec describes it, and names the first difference
 * between two decoded pictures. The outer write function owns the file and the libpng structs,
 * while an inner one does everything that can make libpng jump out on an error. Cleanup therefore
 * sits in one place, whether the write succeeded or not.
 */
#include "png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace zerov::test {
namespace {

int ChannelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

bool WriteWithin(png_structp png, png_infop info, FILE* file, const PngSpec& spec,
                 std::vector<std::vector<png_byte>>* rows) {
  // A libpng error in any later call resumes here with a nonzero result. The jump is only valid
  // while this function is running, which is why all the writing happens inside it; the caller
  // releases the structs and the file.
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_check_for_invalid_index(png, 0);  // indices past the palette are written as given
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& entry : spec.palette) palette.push_back({entry[0], entry[1], entry[2]});
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!spec.paletteAlpha.empty()) {
    png_set_tRNS(png, info, spec.paletteAlpha.data(), static_cast<int>(spec.paletteAlpha.size()), nullptr);
  }
  if (spec.grayTransparent) {
    // Zero initialisation is what names gray level 0 as the transparent one.
    png_color_16 gray = {};
    png_set_tRNS(png, info, nullptr, 0, &gray);
  }
  if (spec.pixelsPerMetreX != 0) {
    png_set_pHYs(png, info, spec.pixelsPerMetreX, spec.pixelsPerMetreY, PNG_RESOLUTION_METER);
  }
  // The value is a mask of permitted filters; a single bit, such as PNG_FILTER_PAETH, forces that
  // filter on the rows.
  if (spec.filters != 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, spec.filters);
  png_write_info(png, info);
  // Rows packed by hand at the file's depth, 16-bit samples big-endian.
  const int channels = ChannelsOf(spec.colorType);
  const size_t perRow = static_cast<size_t>(spec.width) * channels;
  for (int y = 0; y < spec.height; ++y) {
    // 21 samples of 1 bit need (21 + 7) / 8 = 3 bytes, the last 3 bits staying 0.
    std::vector<png_byte> row((perRow * spec.bitDepth + 7) / 8, 0);
    for (size_t i = 0; i < perRow; ++i) {
      // `spec.samples` must hold width * height * channels values, as the index runs through all
      // of them.
      const uint16_t sample = spec.samples[y * perRow + i];
      if (spec.bitDepth == 16) {
        row[2 * i] = static_cast<png_byte>(sample >> 8);
        row[2 * i + 1] = static_cast<png_byte>(sample);
      } else {
        const size_t bit = i * spec.bitDepth;
        // At depth 1, sample 10 goes to byte 1 with a shift of 8 - 1 - 2 = 5, the third bit from
        // the top.
        row[bit / 8] |= static_cast<png_byte>(sample << (8 - spec.bitDepth - bit % 8));
      }
    }
    rows->push_back(std::move(row));
  }
  std::vector<png_bytep> pointers;
  for (auto& row : *rows) pointers.push_back(row.data());
  // Takes the whole image at once because Adam7 goes over the rows in several passes; libpng picks
  // each pass's pixels from the full rows.
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePngWithLibpng(const std::string& path, const PngSpec& spec) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  std::vector<std::vector<png_byte>> rows;
  // If either struct could not be created, `info` is null and nothing is written; the destroy call
  // below accepts null structs.
  const bool ok = info != nullptr && WriteWithin(png, info, file, spec, &rows);
  png_destroy_write_struct(&png, &info);
  // fclose comes first in the condition so that the file is closed even after a failed write. Its
  // result counts, since buffered data may only reach the disk here.
  return std::fclose(file) == 0 && ok;
}

std::string DifferenceBetween(const cli::PngPicture& a, const cli::PngPicture& b) {
  if (a.kind != b.kind) return "kind " + std::to_string(int(a.kind)) + " vs " + std::to_string(int(b.kind));
  if (a.width != b.width || a.height != b.height) return "size";
  if (a.grayBits != b.grayBits) return "grayBits " + std::to_string(a.grayBits) + " vs " + std::to_string(b.grayBits);
  // Compares the entries too, so two palettes of equal size can be reported as "4 vs 4 entries".
  if (a.palette != b.palette) return "palette (" + std::to_string(a.palette.size()) + " vs " + std::to_string(b.palette.size()) + " entries)";
  if (a.alphaIgnored != b.alphaIgnored) return "alphaIgnored";
  if (a.pixelsPerMetreX != b.pixelsPerMetreX || a.pixelsPerMetreY != b.pixelsPerMetreY) return "pHYs";
  if (a.damage.cause != b.damage.cause) return "damage '" + a.damage.cause + "' vs '" + b.damage.cause + "'";
  // A difference in `inPart` alone also ends here, and the message then shows the same row range
  // on both sides.
  if (a.damage.firstMadeUpRow != b.damage.firstMadeUpRow || a.damage.lastMadeUpRow != b.damage.lastMadeUpRow ||
      a.damage.inPart != b.damage.inPart) {
    return "made-up rows " + std::to_string(a.damage.firstMadeUpRow) + ".." + std::to_string(a.damage.lastMadeUpRow) +
           " vs " + std::to_string(b.damage.firstMadeUpRow) + ".." + std::to_string(b.damage.lastMadeUpRow);
  }
  // Must come before the loop, which indexes both pictures by the size of the first.
  if (a.pixels.size() != b.pixels.size()) return "pixel count";
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (a.pixels[i] != b.pixels[i]) {
      // The number is a byte offset: in an RGB picture 10 pixels wide, byte 65 is row 2, column 1,
      // blue (65 = 2 * 30 + 1 * 3 + 2).
      return "pixel byte " + std::to_string(i) + ": " + std::to_string(a.pixels[i]) + " vs " + std::to_string(b.pixels[i]);
    }
  }
  return "";
}

}  // namespace zerov::test
