#include <png.h>

#include <csetjmp>
#include <cstring>

#include "png_file.h"

namespace zerov::cli {
namespace {

constexpr size_t kSignatureBytes = 8;

// Everything that must outlive a longjmp out of libpng lives here, in the
// caller's frame, and is touched by the setjmp frame only through a pointer.
struct ReadContext {
  InputStream* in = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  const PngReadLimits* limits = nullptr;
  PngPicture* picture = nullptr;
  std::string error;  // set before libpng's own complaint when the stream failed
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  if (context->error.empty()) context->error = std::string("damaged PNG file (") + message + ")";
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng's reads, served by the stream: a file that ends early is named as
// such, with where it ends, rather than as libpng's "Read Error".
void ReadFromStream(png_structp png, png_bytep data, size_t length) {
  auto* context = static_cast<ReadContext*>(png_get_io_ptr(png));
  while (length > 0) {
    const int64_t got = context->in->Read(data, length, &context->error);
    if (got <= 0) {
      if (got == 0) {
        context->error =
            "truncated PNG file (it ends at byte " + std::to_string(context->in->offset()) + ")";
      }
      png_error(png, "stream");
    }
    data += got;
    length -= static_cast<size_t>(got);
  }
}

// Exactly `count` bytes, short only at the end of the stream (*error then
// left empty) or on a failure (*error set).
size_t ReadUpTo(InputStream& in, uint8_t* dest, size_t count, std::string* error) {
  size_t done = 0;
  while (done < count) {
    const int64_t got = in.Read(dest + done, count - done, error);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

// Has libpng compose an RGB picture's alpha (or its tRNS colour) over the
// read's background, in the file's own sample values: no gamma is applied,
// as none is to the pixels of a picture without alpha.
void FlattenOverBackground(ReadContext* context, bool hasTrns) {
  png_structp png = context->png;
  if (hasTrns) png_set_tRNS_to_alpha(png);
  const std::array<uint8_t, 3>& colour = context->limits->background;
  png_color_16 background = {};
  background.red = colour[0];
  background.green = colour[1];
  background.blue = colour[2];
  png_set_background_fixed(png, &background, PNG_BACKGROUND_GAMMA_SCREEN, 0, PNG_FP_1);
  context->picture->alphaFlattened = true;
}

// Sets the transformations that bring every PNG to one byte per sample:
// palette indices and 1-bit gray unpacked as they stand, other gray depths
// scaled to 8 bits, 16-bit samples scaled down; alpha removed, or composed
// over the background for RGB. Returns the number of interlace passes to
// read.
int ChooseTransforms(ReadContext* context, int colorType, int bitDepth) {
  png_structp png = context->png;
  PngPicture* picture = context->picture;
  const bool hasTrns = png_get_valid(png, context->info, PNG_INFO_tRNS) != 0;
  const bool hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
  picture->alphaIgnored = hasTrns || hasAlpha;
  const bool rgb = (colorType & PNG_COLOR_MASK_COLOR) && !(colorType & PNG_COLOR_MASK_PALETTE);
  if (rgb && picture->alphaIgnored && context->limits->flattenAlpha) {
    FlattenOverBackground(context, hasTrns);
  } else if (hasAlpha) {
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
  return png_set_interlace_handling(png);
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
  png_set_read_fn(context->png, context, ReadFromStream);
  png_read_info(context->png, context->info);

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(context->png, context->info, &width, &height, &bitDepth, &colorType, nullptr,
               nullptr, nullptr);
  const int maxSide = context->limits->maxSide;
  if (width > static_cast<png_uint_32>(maxSide) || height > static_cast<png_uint_32>(maxSide)) {
    context->error = std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is more than a GIF save can take (at most " +
                     std::to_string(maxSide) + " rows and columns)";
    return false;
  }
  PngPicture* picture = context->picture;
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  const int passes = ChooseTransforms(context, colorType, bitDepth);
  ReadPhysicalSize(context);
  if (colorType == PNG_COLOR_TYPE_PALETTE) ReadPalette(context);
  png_read_update_info(context->png, context->info);

  const size_t rowBytes = png_get_rowbytes(context->png, context->info);
  const int channels = picture->kind == PngPicture::Kind::kRgb ? 3 : 1;
  if (rowBytes != width * static_cast<size_t>(channels)) {
    context->error = "unexpected PNG row layout";
    return false;
  }
  const auto& admit = context->limits->admit;
  if (admit && !admit(picture->width, picture->height, channels, &context->error)) return false;
  picture->pixels.resize(rowBytes * height);
  // Row by row rather than png_read_image, so that an interrupt answers
  // within a row; each interlace pass fills in the same rows.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (context->in->cancelled()) {
        context->error = "cancelled";
        return false;
      }
      png_read_row(context->png, &picture->pixels[y * rowBytes], nullptr);
    }
  }
  png_read_end(context->png, nullptr);
  return true;
}

}  // namespace

bool ReadPng(InputStream& in, const PngReadLimits& limits, PngPicture* picture,
             std::string* error) {
  *picture = PngPicture();
  png_byte signature[kSignatureBytes] = {};
  std::string failure;
  const size_t got = ReadUpTo(in, signature, sizeof signature, &failure);
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
    *error = "not a PNG file";
    return false;
  }
  ReadContext context;
  context.in = &in;
  context.picture = picture;
  context.limits = &limits;
  bool ok = false;
  context.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
  if (context.png != nullptr) context.info = png_create_info_struct(context.png);
  if (context.info == nullptr) {
    context.error = "out of memory";
  } else {
    png_set_sig_bytes(context.png, sizeof signature);
    ok = ReadWithin(&context);
  }
  png_destroy_read_struct(&context.png, &context.info, nullptr);
  if (!ok) *error = context.error;
  return ok;
}

bool ReadPng(const std::string& path, int maxSide, PngPicture* picture, std::string* error) {
  auto in = InputStream::Open(path, NeverInterrupted(), error);
  if (in == nullptr) return false;
  PngReadLimits limits;
  limits.maxSide = maxSide;
  return ReadPng(*in, limits, picture, error);
}

}  // namespace zerov::cli
