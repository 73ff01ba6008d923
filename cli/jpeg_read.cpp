// libjpeg reports errors through a function that must not return: it jumps
// back to ReadWithin's setjmp, and everything that must outlive the jump
// lives in the ReadContext of the caller's frame.
// <cstdio> first: jpeglib.h uses FILE without including it.
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>
#include <memory>

#include "jpeg_file.h"

namespace zerov::cli {
namespace {

constexpr size_t kChunkBytes = 1 << 16;
constexpr double kCentimetresPerMetre = 100.0;
constexpr double kInchesPerMetre = 1.0 / 0.0254;
// JFIF density units.
constexpr int kDotsPerInch = 1;
constexpr int kDotsPerCentimetre = 2;

// State shared by ReadWithin and the libjpeg callbacks, which reach it through client_data.
// `source` points into `chunk` while decoding, so the object must stay where it is.
struct ReadContext {
  jpeg_decompress_struct decoder = {};
  jpeg_error_mgr errors = {};
  jpeg_source_mgr source = {};
  std::jmp_buf jump;
  InputStream* in = nullptr;
  const PngReadLimits* limits = nullptr;
  PngPicture* picture = nullptr;
  uint8_t chunk[kChunkBytes];
  std::string error;  // set before the jump when the stream failed
};

// Works only while client_data holds the ReadContext, so it is set before any libjpeg call that
// can fail.
ReadContext* ContextOf(j_common_ptr decoder) { return static_cast<ReadContext*>(decoder->client_data); }

// Replaces libjpeg's default handler, which would end the process. The message is formatted before
// the jump, and an error already recorded is kept.
void OnJpegError(j_common_ptr decoder) {
  ReadContext* context = ContextOf(decoder);
  if (context->error.empty()) {
    char message[JMSG_LENGTH_MAX];
    (*decoder->err->format_message)(decoder, message);
    context->error = std::string("damaged JPEG file (") + message + ")";
  }
  std::longjmp(context->jump, 1);
}

// Warnings (a corrupt but decodable stream) are libjpeg's business; a file
// that ends early is caught by the source below instead.
void OnJpegMessage(j_common_ptr, int) {}

// Nothing to prepare: `source` starts zeroed, and zero bytes in the buffer make libjpeg call
// FillBuffer for its first byte.
void InitSource(j_decompress_ptr) {}

// libjpeg would pad a file that ends early with an end marker and decode
// grey; the tool names the truncation instead.
boolean FillBuffer(j_decompress_ptr decoder) {
  // A decompress object begins with the same fields as the common one, which makes this cast
  // valid.
  ReadContext* context = ContextOf(reinterpret_cast<j_common_ptr>(decoder));
  const int64_t got = context->in->Read(context->chunk, kChunkBytes, &context->error);
  if (got <= 0) {
    if (got == 0) {
      context->error =
          "truncated JPEG file (it ends at byte " + std::to_string(context->in->offset()) + ")";
    }
    // The jump runs no destructors; the temporary strings above are already gone at this point.
    // Read has filled in the error itself when it returned a negative value.
    std::longjmp(context->jump, 1);
  }
  context->source.next_input_byte = context->chunk;
  context->source.bytes_in_buffer = static_cast<size_t>(got);
  return TRUE;
}

// Skips may reach past the chunk. With 1000 bytes left and 70000 to skip, 69000 remain after the
// first round; a full refill of 65536 leaves 3464, which the next full chunk covers. At the end of
// the file FillBuffer jumps out, so the loop cannot spin. A count of zero or less changes nothing.
void SkipInput(j_decompress_ptr decoder, long count) {
  jpeg_source_mgr* source = decoder->src;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    FillBuffer(decoder);
  }
  if (count > 0) {
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
  }
}

void TermSource(j_decompress_ptr) {}

void ReadDensity(ReadContext* context) {
  const jpeg_decompress_struct& decoder = context->decoder;
  if (!decoder.saw_JFIF_marker || decoder.X_density == 0 || decoder.Y_density == 0) return;
  double perMetre = 0;
  if (decoder.density_unit == kDotsPerInch) perMetre = kInchesPerMetre;
  if (decoder.density_unit == kDotsPerCentimetre) perMetre = kCentimetresPerMetre;
  if (perMetre == 0) return;  // an aspect ratio only
  context->picture->pixelsPerMetreX = static_cast<uint32_t>(decoder.X_density * perMetre + 0.5);
  context->picture->pixelsPerMetreY = static_cast<uint32_t>(decoder.Y_density * perMetre + 0.5);
}

// Makes the libjpeg calls that can fail, because a jump is valid only while the frame that called
// setjmp is still active. A failure in any of them comes back as a second return from setjmp.
// Releasing the decoder is left to ReadJpeg, for every way out.
bool ReadWithin(ReadContext* context) {
  jpeg_decompress_struct* decoder = &context->decoder;
  if (setjmp(context->jump)) return false;
  jpeg_create_decompress(decoder);
  decoder->client_data = context;
  context->source.init_source = InitSource;
  context->source.fill_input_buffer = FillBuffer;
  context->source.skip_input_data = SkipInput;
  context->source.resync_to_restart = jpeg_resync_to_restart;
  context->source.term_source = TermSource;
  // Must follow jpeg_create_decompress, which zeroes the decoder apart from its error manager and
  // client_data.
  decoder->src = &context->source;
  jpeg_read_header(decoder, TRUE);
  // Checked while the sizes are still unsigned, so the casts to int further down cannot overflow.
  const int maxSide = context->limits->maxSide;
  if (decoder->image_width > static_cast<JDIMENSION>(maxSide) ||
      decoder->image_height > static_cast<JDIMENSION>(maxSide)) {
    context->error = std::to_string(decoder->image_width) + " x " + std::to_string(decoder->image_height) +
                     " pixels is more than a GIF save can take (at most " + std::to_string(maxSide) +
                     " rows and columns)";
    return false;
  }
  if (decoder->jpeg_color_space == JCS_CMYK || decoder->jpeg_color_space == JCS_YCCK) {
    context->error = "CMYK JPEG files are not supported";
    return false;
  }
  PngPicture* picture = context->picture;
  const bool gray = decoder->num_components == 1;
  picture->kind = gray ? PngPicture::Kind::kGray : PngPicture::Kind::kRgb;
  picture->grayBits = 8;
  decoder->out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  picture->width = static_cast<int>(decoder->image_width);
  picture->height = static_cast<int>(decoder->image_height);
  ReadDensity(context);
  const int channels = gray ? 1 : 3;
  const auto& admit = context->limits->admit;
  // An empty `admit` sets no bound. It is asked before jpeg_start_decompress and the resize, the
  // steps that take the memory.
  if (admit && !admit(picture->width, picture->height, channels, &context->error)) return false;
  jpeg_start_decompress(decoder);
  // The leading size_t keeps the product out of int arithmetic. An RGB picture 100 wide has rows
  // of 300 bytes, so row 2 starts at byte 600.
  const size_t rowBytes = size_t{1} * picture->width * channels;
  picture->pixels.resize(rowBytes * picture->height);
  while (decoder->output_scanline < decoder->output_height) {
    // Rows decoded from bytes already in the chunk cause no read, so the flag is looked at here.
    if (context->in->cancelled()) {
      context->error = "cancelled";
      return false;
    }
    JSAMPROW row = &picture->pixels[rowBytes * decoder->output_scanline];
    // Advances output_scanline, which ends the loop. FillBuffer never asks libjpeg to suspend, so
    // a call either delivers a row or jumps out.
    jpeg_read_scanlines(decoder, &row, 1);
  }
  // Reads on to the end marker, so a file cut off after its last row still fails as truncated.
  jpeg_finish_decompress(decoder);
  return true;
}

}  // namespace

bool JpegBuiltIn() { return true; }

bool ReadJpeg(InputStream& in, const PngReadLimits& limits, PngPicture* picture, std::string* error) {
  *picture = PngPicture();
  auto context = std::make_unique<ReadContext>();  // its chunk is too large for the stack
  context->in = &in;
  context->limits = &limits;
  context->picture = picture;
  // jpeg_std_error fills in every handler, so the two replacements have to come after it.
  context->decoder.err = jpeg_std_error(&context->errors);
  context->errors.error_exit = OnJpegError;
  context->errors.emit_message = OnJpegMessage;
  context->decoder.client_data = context.get();
  const bool ok = ReadWithin(context.get());
  // Runs after success and failure alike, since a jump out of libjpeg frees nothing.
  jpeg_destroy_decompress(&context->decoder);
  if (!ok) {
    *error = context->error;
    *picture = PngPicture();
  }
  return ok;
}

}  // namespace zerov::cli
