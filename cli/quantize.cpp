/*
 * Turns an RGB picture into a palette and one index per pixel, in place, through libimagequant.
 * QuantizeToPalette sets up the library's attributes, image and result in that order, and each
 * step runs only while the status is still LIQ_OK. The library pulls pixels through FillRgbaRow
 * and polls KeepGoing, so the caller's flag can stop it. The picture and the report are written
 * only after the last check, so a failure leaves both as they were.
 */
#include "quantize.h"

#include <libimagequant.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace zerov::cli {
namespace {

// These deleters let unique_ptr free the library's objects on every return path; a null pointer
// never reaches them.
struct AttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct ImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct ResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// The library reads the picture a row at a time through this, so that no
// RGBA copy of a large picture is ever held: every pixel opaque, since
// alpha was composed over the background when the file was read.
struct RowSource {
  const PngPicture* picture;
};

void FillRgbaRow(liq_color rowOut[], int row, int width, void* user) {
  const auto* source = static_cast<const RowSource*>(user);
  // Starting the product with size_t keeps the row offset from overflowing int: 40000 pixels wide
  // at row 20000 is byte 2,400,000,000.
  const uint8_t* in = source->picture->pixels.data() + size_t{3} * source->picture->width * row;
  for (int x = 0; x < width; ++x, in += 3) rowOut[x] = liq_color{in[0], in[1], in[2], 255};
}

// The library asks between its steps whether to go on.
int KeepGoing(float, void* user) {
  // Zero tells the library to stop, which comes back as LIQ_ABORTED. Relaxed order is enough, as
  // no other data is read on the strength of the flag.
  return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 0 : 1;
}

std::string LibraryFailure(liq_error code) {
  switch (code) {
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "cancelled";
    case LIQ_VALUE_OUT_OF_RANGE: return "quantizer setting out of range";
    default: return "quantization failed (libimagequant error " + std::to_string(static_cast<int>(code)) + ")";
  }
}

// Walks the RGB samples three bytes per index, so there must be one index per pixel. A single
// pixel 10,20,30 mapped to 13,20,24 sums to 9 and gives 3.0.
double MeanError(const PngPicture& rgb, const std::vector<uint8_t>& indices, const liq_palette& palette) {
  // 64 bits wide, since a pixel can add 765 and a 32-bit sum could overflow after about 5.6
  // million pixels.
  uint64_t sum = 0;
  const uint8_t* in = rgb.pixels.data();
  for (uint8_t index : indices) {
    const liq_color& c = palette.entries[index];
    sum += static_cast<unsigned>(std::abs(in[0] - c.r) + std::abs(in[1] - c.g) + std::abs(in[2] - c.b));
    in += 3;
  }
  return indices.empty() ? 0.0 : static_cast<double>(sum) / (3.0 * static_cast<double>(indices.size()));
}

}  // namespace

bool QuantizerBuiltIn() { return true; }

// The headers' version string: the library's own liq_version() is a
// release behind in 2.17.0 (it answers 21600).
std::string QuantizerVersion() { return LIQ_VERSION_STRING; }

bool QuantizeToPalette(PngPicture* picture, const QuantizeOptions& options,
                       const std::atomic<bool>& interrupted, QuantizeReport* report, std::string* error) {
  std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
  if (attr == nullptr) {
    *error = "out of memory";
    return false;
  }
  liq_error status = liq_set_max_colors(attr.get(), options.colors);
  if (status != LIQ_OK) {
    *error = LibraryFailure(status);
    return false;
  }
  // The C interface takes a plain void pointer, hence the const_cast; KeepGoing only reads the
  // flag.
  liq_attr_set_progress_callback(attr.get(), KeepGoing, const_cast<std::atomic<bool>*>(&interrupted));
  // The image keeps a pointer to this and calls back during both quantizing and remapping, so it
  // is declared first and outlives the image.
  RowSource source{picture};
  std::unique_ptr<liq_image, ImageDeleter> image(
      liq_image_create_custom(attr.get(), FillRgbaRow, &source, picture->width, picture->height, 0));
  if (image == nullptr) {
    *error = "out of memory";
    return false;
  }
  liq_result* quantized = nullptr;
  status = liq_image_quantize(image.get(), attr.get(), &quantized);
  // Takes ownership before the status is looked at; after a failure the pointer is still null and
  // nothing is freed.
  std::unique_ptr<liq_result, ResultDeleter> result(quantized);
  if (status == LIQ_OK) status = liq_set_dithering_level(result.get(), options.dither);
  if (status == LIQ_OK) liq_result_set_progress_callback(result.get(), KeepGoing, const_cast<std::atomic<bool>*>(&interrupted));
  std::vector<uint8_t> indices;
  if (status == LIQ_OK) {
    indices.resize(size_t{1} * picture->width * picture->height);
    status = liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size());
  }
  // Catches an interruption that came after the library's last poll, while the picture can still
  // be left alone.
  if (status == LIQ_OK && interrupted.load()) status = LIQ_ABORTED;
  if (status != LIQ_OK) {
    *error = LibraryFailure(status);
    return false;
  }
  // The palette as it is after the remap, which refines it.
  const liq_palette& palette = *liq_get_palette(result.get());
  report->colors = static_cast<int>(palette.count);
  // Must come before the indices replace the pixels, because it compares against the RGB samples.
  report->meanError = MeanError(*picture, indices, palette);
  picture->kind = PngPicture::Kind::kPalette;
  picture->palette.clear();
  for (unsigned i = 0; i < palette.count; ++i) {
    picture->palette.push_back({palette.entries[i].r, palette.entries[i].g, palette.entries[i].b});
  }
  picture->pixels = std::move(indices);
  return true;
}

}  // namespace zerov::cli
