#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "png_file.h"
#include "system.h"

namespace zerov::cli {
namespace {

struct WriteContext {
  FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  const PngPicture* picture = nullptr;
  std::vector<png_bytep> rows;
  std::vector<png_color> palette;
  std::string error;
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<WriteContext*>(png_get_error_ptr(png));
  context->error = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Smallest PNG palette depth whose index range covers `entries`.
int PaletteBitDepth(size_t entries) {
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

bool WriteWithin(WriteContext* context) {
  if (setjmp(png_jmpbuf(context->png))) return false;
  const PngPicture& picture = *context->picture;
  png_structp png = context->png;
  png_init_io(png, context->file);
  const auto width = static_cast<png_uint_32>(picture.width);
  const auto height = static_cast<png_uint_32>(picture.height);
  if (picture.kind == PngPicture::Kind::kPalette) {
    png_set_IHDR(png, context->info, width, height, PaletteBitDepth(picture.palette.size()),
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    for (const auto& entry : picture.palette) context->palette.push_back({entry[0], entry[1], entry[2]});
    png_set_PLTE(png, context->info, context->palette.data(), static_cast<int>(context->palette.size()));
  } else {
    png_set_IHDR(png, context->info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  }
  if (picture.pixelsPerMetreX != 0 && picture.pixelsPerMetreY != 0) {
    png_set_pHYs(png, context->info, picture.pixelsPerMetreX, picture.pixelsPerMetreY,
                 PNG_RESOLUTION_METER);
  }
  png_write_info(png, context->info);
  // Indices travel one per byte; libpng packs them to the chosen depth.
  if (picture.kind == PngPicture::Kind::kPalette) png_set_packing(png);
  const size_t rowBytes = picture.kind == PngPicture::Kind::kRgb ? 3 * width : width;
  context->rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    context->rows[y] = const_cast<png_bytep>(&picture.pixels[y * rowBytes]);
  }
  png_write_image(png, context->rows.data());
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const PngPicture& picture, std::string* error) {
  const size_t samples = picture.kind == PngPicture::Kind::kRgb ? 3 : 1;
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() != samples * picture.width * picture.height ||
      (picture.kind == PngPicture::Kind::kPalette &&
       (picture.palette.empty() || picture.palette.size() > 256)) ||
      picture.kind == PngPicture::Kind::kGray) {
    *error = "no image to write";
    return false;
  }
  WriteContext context;
  context.picture = &picture;
  context.file = std::fopen(path.c_str(), "wb");
  if (context.file == nullptr) {
    *error = "cannot create (" + LastSystemError() + ")";
    return false;
  }
  bool ok = false;
  context.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
  if (context.png != nullptr) context.info = png_create_info_struct(context.png);
  if (context.info == nullptr) {
    context.error = "out of memory";
  } else {
    ok = WriteWithin(&context);
  }
  png_destroy_write_struct(&context.png, &context.info);
  // A full disk often shows only when the last buffer is flushed.
  if (std::fclose(context.file) != 0 && ok) {
    ok = false;
    context.error = "write error (" + LastSystemError() + ")";
  }
  if (!ok) *error = context.error;
  return ok;
}

}  // namespace zerov::cli
