#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "png_file.h"
#include "system.h"

namespace zerov::cli {
namespace {

// Everything that must outlive a longjmp out of libpng lives here, in the
// caller's frame, and is touched by the setjmp frame only through a pointer.
struct ReadContext {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  int maxSide = 0;
  std::vector<png_bytep> rows;
  PngPicture* picture = nullptr;
  std::string error;
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  context->error = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Sets the transformations that bring every PNG to one byte per sample:
// palette indices and 1-bit gray unpacked as they stand, other gray depths
// scaled to 8 bits, 16-bit samples scaled down, alpha removed.
void ChooseTransforms(ReadContext* context, int colorType, int bitDepth) {
  png_structp png = context->png;
  PngPicture* picture = context->picture;
  if (png_get_valid(png, context->info, PNG_INFO_tRNS)) picture->alphaIgnored = true;
  if (colorType & PNG_COLOR_MASK_ALPHA) {
    picture->alphaIgnored = true;
    png_set_strip_alpha(png);
  }
  if (bitDepth == 16) png_set_scale_16(png);
  switch (colorType) {
    case PNG_COLOR_TYPE_PALETTE:
      picture->kind = PngPicture::Kind::kPalette;
      png_set_packing(png);
      break;
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      picture->kind = PngPicture::Kind::kGray;
      if (bitDepth == 1) {
        picture->grayBits = 1;
        png_set_packing(png);
      } else {
        picture->grayBits = 8;
        if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
      }
      break;
    default:
      picture->kind = PngPicture::Kind::kRgb;
      break;
  }
  png_set_interlace_handling(png);
}

void ReadPhysicalSize(ReadContext* context) {
  png_uint_32 x = 0, y = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(context->png, context->info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    context->picture->pixelsPerMetreX = x;
    context->picture->pixelsPerMetreY = y;
  }
}

void ReadPalette(ReadContext* context) {
  png_colorp entries = nullptr;
  int count = 0;
  if (!png_get_PLTE(context->png, context->info, &entries, &count)) return;
  for (int i = 0; i < count && i < 256; ++i) {
    context->picture->palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
  }
}

bool ReadWithin(ReadContext* context) {
  if (setjmp(png_jmpbuf(context->png))) return false;
  png_init_io(context->png, context->file);
  png_read_info(context->png, context->info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(context->png, context->info, &width, &height, &bitDepth, &colorType, nullptr,
               nullptr, nullptr);
  if (width > static_cast<png_uint_32>(context->maxSide) ||
      height > static_cast<png_uint_32>(context->maxSide)) {
    context->error = std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is more than a GIF save can take (at most " +
                     std::to_string(context->maxSide) + " rows and columns)";
    return false;
  }
  PngPicture* picture = context->picture;
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  ChooseTransforms(context, colorType, bitDepth);
  ReadPhysicalSize(context);
  if (colorType == PNG_COLOR_TYPE_PALETTE) ReadPalette(context);
  png_read_update_info(context->png, context->info);

  const size_t rowBytes = png_get_rowbytes(context->png, context->info);
  const size_t channels = picture->kind == PngPicture::Kind::kRgb ? 3 : 1;
  if (rowBytes != width * channels) {
    context->error = "unexpected PNG row layout";
    return false;
  }
  picture->pixels.resize(rowBytes * height);
  context->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) context->rows[y] = &picture->pixels[y * rowBytes];
  png_read_image(context->png, context->rows.data());
  png_read_end(context->png, nullptr);
  return true;
}

}  // namespace

bool ReadPng(const std::string& path, int maxSide, PngPicture* picture, std::string* error) {
  *picture = PngPicture();
  ReadContext context;
  context.picture = picture;
  context.maxSide = maxSide;
  context.file = std::fopen(path.c_str(), "rb");
  if (context.file == nullptr) {
    *error = "cannot open (" + LastSystemError() + ")";
    return false;
  }
  png_byte signature[8] = {};
  const bool isPng = std::fread(signature, 1, sizeof signature, context.file) == sizeof signature &&
                     png_sig_cmp(signature, 0, sizeof signature) == 0;
  bool ok = false;
  if (!isPng) {
    context.error = "not a PNG file";
  } else {
    context.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
    if (context.png != nullptr) context.info = png_create_info_struct(context.png);
    if (context.info == nullptr) {
      context.error = "out of memory";
    } else {
      png_set_sig_bytes(context.png, sizeof signature);
      ok = ReadWithin(&context);
    }
    png_destroy_read_struct(&context.png, &context.info, nullptr);
  }
  std::fclose(context.file);
  if (!ok) *error = context.error;
  return ok;
}

}  // namespace zerov::cli
