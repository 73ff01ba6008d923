#include "image_convert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace zerov::cli {
namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr double kFixedOne = 65536.0;  // 1.0 in 16.16

// The module sizes the GIF's table by the palette's last entry that differs
// from the padding colour (black or white) and writes any higher index as 0.
// A pixel using a duplicate of the padding colour past that point would thus
// change colour; pointing every pixel at the first entry of its colour keeps
// the picture as it is (the lowest black and white are always in the table).
void PointAtFirstOfEachColour(driver::Image* image) {
  uint8_t first[256];
  for (int i = 0; i < 256; ++i) {
    first[i] = static_cast<uint8_t>(i);
    for (int j = 0; j < i; ++j) {
      if (image->palette[0][j] == image->palette[0][i] && image->palette[1][j] == image->palette[1][i] &&
          image->palette[2][j] == image->palette[2][i]) {
        first[i] = static_cast<uint8_t>(j);
        break;
      }
    }
  }
  for (auto& pixel : image->pixels) pixel = first[pixel];
}

}  // namespace

uint32_t PixelsPerMetreFromDpi(int32_t fixedDpi) {
  if (fixedDpi <= 0) return 0;
  return static_cast<uint32_t>(std::lround(fixedDpi / kFixedOne / kMetresPerInch));
}

int32_t DpiFromPixelsPerMetre(uint32_t pixelsPerMetre) {
  const double fixed = std::round(pixelsPerMetre * kMetresPerInch * kFixedOne);
  return static_cast<int32_t>(std::min(fixed, double{std::numeric_limits<int32_t>::max()}));
}

int64_t PixelsPastPalette(const PngPicture& picture) {
  if (picture.kind != PngPicture::Kind::kPalette || picture.palette.size() >= 256) return 0;
  const size_t entries = picture.palette.size();
  int64_t count = 0;
  for (uint8_t index : picture.pixels) count += index >= entries ? 1 : 0;
  return count;
}

driver::Image ImageFromPng(PngPicture&& picture) {
  driver::Image image;
  image.width = picture.width;
  image.height = picture.height;
  image.pixels = std::move(picture.pixels);
  switch (picture.kind) {
    case PngPicture::Kind::kPalette:
      image.mode = MODE_INDEXED;
      // Entries past the file's palette stay black (the Image starts zeroed).
      for (size_t i = 0; i < picture.palette.size() && i < 256; ++i) {
        for (int plane = 0; plane < 3; ++plane) image.palette[plane][i] = picture.palette[i][plane];
      }
      PointAtFirstOfEachColour(&image);
      break;
    case PngPicture::Kind::kGray:
      if (picture.grayBits == 1) {
        image.mode = MODE_BITMAP;
        for (auto& pixel : image.pixels) pixel = pixel == 0 ? 1 : 0;
      } else {
        image.mode = MODE_GRAYSCALE;
      }
      break;
    case PngPicture::Kind::kRgb:
      image.mode = MODE_RGB;
      break;
  }
  image.horizontalDpi = DpiFromPixelsPerMetre(picture.pixelsPerMetreX);
  image.verticalDpi = DpiFromPixelsPerMetre(picture.pixelsPerMetreY);
  return image;
}

PngPicture PngFromCanvas(driver::Canvas&& canvas) {
  PngPicture picture;
  picture.width = canvas.width;
  picture.height = canvas.height;
  if (canvas.mode == MODE_RGB) {
    picture.kind = PngPicture::Kind::kRgb;
  } else {
    picture.kind = PngPicture::Kind::kPalette;
    uint8_t highest = 0;
    // A photograph has index 255 within its first rows: no need to look on.
    for (uint8_t index : canvas.pixels) {
      highest = std::max(highest, index);
      if (highest == 255) break;
    }
    for (int i = 0; i <= highest; ++i) {
      picture.palette.push_back({canvas.palette[0][i], canvas.palette[1][i], canvas.palette[2][i]});
    }
  }
  // The module sets both resolutions or neither.
  if (canvas.horizontalDpi != 0 && canvas.verticalDpi != 0) {
    picture.pixelsPerMetreX = PixelsPerMetreFromDpi(canvas.horizontalDpi);
    picture.pixelsPerMetreY = PixelsPerMetreFromDpi(canvas.verticalDpi);
  }
  picture.pixels = std::move(canvas.pixels);
  return picture;
}

}  // namespace zerov::cli
