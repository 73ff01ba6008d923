/*
 * Drives libjpeg's memory source and destination to turn raw samples into a JPEG and back, and
 * patches header bytes in place. The two byte-level helpers share one walk over the marker
 * segments, which reports a missing marker as the file's size, so callers compare against that
 * rather than a sentinel. Encoding and decoding keep no state between calls.
 */
#include "jpeg_fixture.h"

// <cstdio> first: jpeglib.h uses FILE without including it.
#include <cstdio>

#include <jpeglib.h>

#include <cstdlib>
#include <stdexcept>

namespace zerov::test {
namespace {

constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kBaselineFrame = 0xC0;

void Quiet(j_common_ptr, int) {}

// Offset of the first marker `code` among the segments after the start of
// the image, or the file's size.
size_t SegmentAt(const std::vector<uint8_t>& jpeg, uint8_t code) {
  // Starts at 2 to skip the start-of-image marker, which has no length field; the bound keeps the
  // marker and its length readable.
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    if (jpeg[at + 1] == code) return at;
    // The big-endian length counts its own two bytes but not the marker's: 00 10 advances 2 + 16 =
    // 18 bytes.
    at += 2 + ((size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
  }
  return jpeg.size();
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const JpegFixture& jpeg, int quality, bool progressive) {
  jpeg_compress_struct encoder = {};
  jpeg_error_mgr errors = {};
  encoder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&encoder);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer, libjpeg allocates the output with malloc and grows it as needed, hence the
  // std::free after the copy.
  jpeg_mem_dest(&encoder, &buffer, &size);
  encoder.image_width = static_cast<JDIMENSION>(jpeg.width);
  encoder.image_height = static_cast<JDIMENSION>(jpeg.height);
  encoder.input_components = jpeg.components;
  encoder.in_color_space = jpeg.components == 1 ? JCS_GRAYSCALE : jpeg.components == 4 ? JCS_CMYK : JCS_RGB;
  // Picks defaults from in_color_space, so that must be set first; quality and progression adjust
  // these defaults and must follow.
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, quality, TRUE);
  if (progressive) jpeg_simple_progression(&encoder);
  jpeg_start_compress(&encoder, TRUE);
  const size_t rowBytes = static_cast<size_t>(jpeg.width) * jpeg.components;
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&jpeg.samples[rowBytes * encoder.next_scanline]);
    jpeg_write_scanlines(&encoder, &row, 1);
  }
  jpeg_finish_compress(&encoder);
  jpeg_destroy_compress(&encoder);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& file, bool rgb) {
  jpeg_decompress_struct decoder = {};
  jpeg_error_mgr errors = {};
  decoder.err = jpeg_std_error(&errors);
  // Must come after jpeg_std_error, which fills in every handler.
  errors.emit_message = Quiet;
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, file.data(), file.size());
  jpeg_read_header(&decoder, TRUE);
  // Reading the header sets a default output colour space, so the override belongs between it and
  // the start of decompression.
  if (rgb) decoder.out_color_space = JCS_RGB;
  jpeg_start_decompress(&decoder);
  const size_t rowBytes = static_cast<size_t>(decoder.output_width) * decoder.output_components;
  std::vector<uint8_t> pixels(rowBytes * decoder.output_height);
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW row = &pixels[rowBytes * decoder.output_scanline];
    jpeg_read_scanlines(&decoder, &row, 1);
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  return pixels;
}

size_t JpegScanDataAt(const std::vector<uint8_t>& jpeg) {
  const size_t scan = SegmentAt(jpeg, kStartOfScan);
  return scan == jpeg.size() ? scan : scan + 2 + ((size_t{jpeg[scan + 2]} << 8) | jpeg[scan + 3]);
}

std::vector<uint8_t> WithJpegSize(std::vector<uint8_t> jpeg, int width, int height) {
  // Marker, length (2), precision (1), then the height and the width.
  const size_t frame = SegmentAt(jpeg, kBaselineFrame);
  // Also rejects progressive files, whose frame marker is a different one.
  if (frame + 9 > jpeg.size()) throw std::invalid_argument("no baseline frame header");
  // Both sizes are big-endian 16-bit: 16000 is stored as 3E 80.
  jpeg[frame + 5] = static_cast<uint8_t>(height >> 8);
  jpeg[frame + 6] = static_cast<uint8_t>(height);
  jpeg[frame + 7] = static_cast<uint8_t>(width >> 8);
  jpeg[frame + 8] = static_cast<uint8_t>(width);
  return jpeg;
}

}  // namespace zerov::test
