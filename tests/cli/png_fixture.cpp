/*
 * Writes small PNG files from raw sample values and reads PNG and GIF files back into plain
 * structs that a test can compare. Writing goes from a sample count check through row packing to
 * libpng, and a failure throws. The two readers report failure through `ok` instead, and copy
 * everything out of the library's memory before releasing it. libpng reports errors by jumping
 * back to the setjmp point, so each PNG function does its error cleanup there.
 */
#include "png_fixture.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#if defined(ZEROV_HAVE_GIFLIB)
#include <gif_lib.h>
#endif

namespace zerov::test {
namespace {

// Gray and palette images both fall to the default, since a palette pixel is a single index.
int ChannelsOf(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// Packs one row of samples the way PNG stores them: most significant bits
// first below 8 bits, big-endian at 16.
std::vector<uint8_t> PackRow(const PngFixture& png, int row) {
  const int perRow = png.width * ChannelsOf(png.colorType);
  // The multiplication is done in size_t; the pointer is valid because WritePngFixture has checked
  // the sample count before any row is packed.
  const uint16_t* samples = &png.samples[static_cast<size_t>(row) * perRow];
  std::vector<uint8_t> bytes;
  if (png.bitDepth == 16) {
    for (int i = 0; i < perRow; ++i) {
      bytes.push_back(static_cast<uint8_t>(samples[i] >> 8));
      bytes.push_back(static_cast<uint8_t>(samples[i]));
    }
    return bytes;
  }
  // Rounds up to whole bytes: 13 samples of 1 bit give (13 + 7) / 8 = 2 bytes. The zero fill
  // matters twice, because the loop below only ORs bits in and the 3 left over stay 0.
  bytes.assign((static_cast<size_t>(perRow) * png.bitDepth + 7) / 8, 0);
  for (int i = 0; i < perRow; ++i) {
    const int bit = i * png.bitDepth;
    // At depth 2, sample 1 starts at bit 2 and is shifted left by 8 - 2 - 2 = 4, landing just
    // below sample 0 in the same byte. A sample of 2^bitDepth or more would spill into its
    // neighbour's bits.
    bytes[bit / 8] |= static_cast<uint8_t>(samples[i] << (8 - png.bitDepth - bit % 8));
  }
  return bytes;
}

}  // namespace

void WritePngFixture(const std::string& path, const PngFixture& png) {
  // Checked before the file is opened, so a wrong count leaves nothing on disk and PackRow cannot
  // run past the samples.
  if (png.samples.size() != static_cast<size_t>(png.width) * png.height * ChannelsOf(png.colorType)) {
    throw std::invalid_argument("PNG fixture sample count");
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_color> palette;
  // With no error handler given above, libpng prints its message and jumps here on any error in
  // the calls below. The struct and the file have to be released before the throw, as neither has
  // an owner that would do it.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed writing " + path);
  }
  png_init_io(writer, file);
  // Indices past the palette are written as given: a damaged file is a
  // fixture too.
  png_set_check_for_invalid_index(writer, 0);
  png_set_IHDR(writer, info, png.width, png.height, png.bitDepth, png.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  for (const auto& entry : png.palette) palette.push_back({entry[0], entry[1], entry[2]});
  if (!palette.empty()) png_set_PLTE(writer, info, palette.data(), static_cast<int>(palette.size()));
  // A palette image takes a list of alphas, one per entry from the first on; the other types take
  // one colour that counts as transparent.
  if (!png.transparency.empty()) {
    if (png.colorType == PNG_COLOR_TYPE_PALETTE) {
      png_set_tRNS(writer, info, png.transparency.data(), static_cast<int>(png.transparency.size()),
                   nullptr);
    } else {
      png_color_16 colour = {};
      // A single value sets the gray level. With three values gray is set too, but libpng writes
      // only the fields that suit the colour type.
      colour.gray = png.transparency[0];
      if (png.transparency.size() == 3) {
        colour.red = png.transparency[0];
        colour.green = png.transparency[1];
        colour.blue = png.transparency[2];
      }
      png_set_tRNS(writer, info, nullptr, 0, &colour);
    }
  }
  if (png.pixelsPerMetreX != 0) {
    png_set_pHYs(writer, info, png.pixelsPerMetreX, png.pixelsPerMetreY, PNG_RESOLUTION_METER);
  }
  // Writes the chunks that precede the image data, so palette, transparency and resolution must
  // all be set by now.
  png_write_info(writer, info);
  for (int y = 0; y < png.height; ++y) rows.push_back(PackRow(png, y));
  // No packing or byte swapping is asked of libpng, so it takes these bytes as already laid out
  // for the file.
  for (auto& row : rows) png_write_row(writer, row.data());
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  std::fclose(file);
}

PngContents ReadPngContents(const std::string& path) {
  PngContents contents;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return contents;
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(reader);
  // Nothing has been stored in `contents` before png_read_png, so a file that fails to decode
  // comes back with its default fields.
  if (setjmp(png_jmpbuf(reader))) {
    png_destroy_read_struct(&reader, &info, nullptr);
    std::fclose(file);
    contents.ok = false;
    return contents;
  }
  png_init_io(reader, file);
  // Packing spreads samples of 1, 2 or 4 bits to a byte each without scaling them: a 2-bit 3 stays
  // 3, not 255.
  png_read_png(reader, info, PNG_TRANSFORM_PACKING, nullptr);
  contents.width = static_cast<int>(png_get_image_width(reader, info));
  contents.height = static_cast<int>(png_get_image_height(reader, info));
  contents.colorType = png_get_color_type(reader, info);
  contents.bitDepth = png_get_bit_depth(reader, info);
  // The rows, and the palette fetched below, belong to the libpng structs and are gone once those
  // are destroyed, hence the copies.
  png_bytepp rows = png_get_rows(reader, info);
  const size_t rowBytes = png_get_rowbytes(reader, info);
  for (int y = 0; y < contents.height; ++y) {
    contents.samples.insert(contents.samples.end(), rows[y], rows[y] + rowBytes);
  }
  png_colorp palette = nullptr;
  int count = 0;
  if (png_get_PLTE(reader, info, &palette, &count)) {
    for (int i = 0; i < count; ++i) contents.palette.push_back({palette[i].red, palette[i].green, palette[i].blue});
  }
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(reader, info, &x, &y, &unit)) {
    contents.hasPhys = true;
    contents.pixelsPerMetreX = x;
    contents.pixelsPerMetreY = y;
    contents.physUnit = unit;
  }
  png_destroy_read_struct(&reader, &info, nullptr);
  std::fclose(file);
  contents.ok = true;
  return contents;
}

bool HaveGifOracle() {
#if defined(ZEROV_HAVE_GIFLIB)
  return true;
#else
  return false;
#endif
}

GifContents DecodeGifWithOracle(const std::string& path) {
  GifContents contents;
#if defined(ZEROV_HAVE_GIFLIB)
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) {
    contents.error = GifErrorString(error);
    return contents;
  }
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
    contents.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return contents;
  }
  const SavedImage& image = gif->SavedImages[0];
  // An image's own colour map takes precedence over the file's global one. Both may be absent,
  // which the loop checks for.
  const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
  // This is the size of the first image, which can be smaller than the GIF's logical screen.
  contents.width = image.ImageDesc.Width;
  contents.height = image.ImageDesc.Height;
  const size_t pixels = static_cast<size_t>(contents.width) * contents.height;
  for (size_t i = 0; i < pixels; ++i) {
    const int index = image.RasterBits[i];
    // With a map of 4 colours, index 4 is already outside. The colours gathered up to that pixel
    // stay in `contents`, with `ok` still false.
    if (map == nullptr || index >= map->ColorCount) {
      contents.error = "pixel index outside the colour map";
      DGifCloseFile(gif, &error);
      return contents;
    }
    const GifColorType& c = map->Colors[index];
    contents.colors.push_back({c.Red, c.Green, c.Blue});
  }
  DGifCloseFile(gif, &error);
  contents.ok = true;
#else
  (void)path;
  contents.error = "no giflib in this build";
#endif
  return contents;
}

}  // namespace zerov::test
