#include <png.h>

#include <csetjmp>

#include "png_file.h"

namespace zerov::cli {
namespace {

struct WriteContext {
  OutputStream* out = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  const PngPicture* picture = nullptr;
  std::vector<png_color> palette;
  std::string error;  // set before libpng's own complaint when the stream failed
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<WriteContext*>(png_get_error_ptr(png));
  if (context->error.empty()) context->error = message;
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng's writes, through the stream, whose failure names its cause.
void WriteToStream(png_structp png, png_bytep data, size_t length) {
  auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
  if (!context->out->Write(data, length, &context->error)) png_error(png, "stream");
}

// The stream buffers; it is written out when finished.
void FlushNothing(png_structp) {}

// Smallest PNG palette depth whose index range covers `entries`.
int PaletteBitDepth(size_t entries) {
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

// This back end writes palette and RGB pictures (an open never makes gray).
bool Writable(const PngPicture& picture) {
  const size_t samples = picture.kind == PngPicture::Kind::kRgb ? 3 : 1;
  return picture.width > 0 && picture.height > 0 &&
         picture.pixels.size() == samples * picture.width * picture.height &&
         (picture.kind != PngPicture::Kind::kPalette ||
          (!picture.palette.empty() && picture.palette.size() <= 256)) &&
         picture.kind != PngPicture::Kind::kGray;
}

bool WriteWithin(WriteContext* context) {
  if (setjmp(png_jmpbuf(context->png))) return false;
  const PngPicture& picture = *context->picture;
  png_structp png = context->png;
  png_set_write_fn(png, context, WriteToStream, FlushNothing);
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
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, PngDeflateLevel(picture));
  png_write_info(png, context->info);
  // Indices travel one per byte; libpng packs them to the chosen depth.
  if (picture.kind == PngPicture::Kind::kPalette) png_set_packing(png);
  const size_t rowBytes = picture.kind == PngPicture::Kind::kRgb ? 3 * width : width;
  // Row by row rather than png_write_image, so that an interrupt answers
  // within a row, not once a canvas of many seconds is encoded.
  for (png_uint_32 y = 0; y < height; ++y) {
    if (context->out->cancelled()) {
      context->error = "cancelled";
      return false;
    }
    png_write_row(png, &picture.pixels[y * rowBytes]);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool WritePng(OutputStream& out, const PngPicture& picture, std::string* error) {
  if (!Writable(picture)) {
    *error = "no image to write";
    return false;
  }
  WriteContext context;
  context.out = &out;
  context.picture = &picture;
  bool ok = false;
  context.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
  if (context.png != nullptr) context.info = png_create_info_struct(context.png);
  if (context.info == nullptr) {
    context.error = "out of memory";
  } else {
    ok = WriteWithin(&context);
  }
  png_destroy_write_struct(&context.png, &context.info);
  // A full disk often shows only when the last buffer is written.
  if (ok) ok = out.Finish(&context.error);
  if (!ok) *error = context.error;
  return ok;
}

bool WritePng(const std::string& path, const PngPicture& picture, std::string* error) {
  if (!Writable(picture)) {
    *error = "no image to write";
    return false;
  }
  auto out = OutputStream::Open(path, true, NeverInterrupted(), error);
  return out != nullptr && WritePng(*out, picture, error);
}

}  // namespace zerov::cli
