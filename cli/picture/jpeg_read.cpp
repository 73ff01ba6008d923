// libjpeg reports errors through a function that must not return: it jumps
// back to ReadWithin's setjmp, and everything that must outlive the jump
// lives in the ReadContext of the caller's frame.
// <cstdio> first: jpeglib.h uses FILE without including it.
#include <cstdio>

#include <jpeglib.h>
// After jpeglib.h, which it needs: the codes of libjpeg's messages.
#include <jerror.h>

#include <csetjmp>
#include <memory>

#include "picture/jpeg.h"

namespace zerov::cli {
namespace {

constexpr size_t kChunkBytes = 1 << 16;
constexpr double kCentimetresPerMetre = 100.0;
constexpr double kInchesPerMetre = 1.0 / 0.0254;
// JFIF density units.
constexpr int kDotsPerInch = 1;
constexpr int kDotsPerCentimetre = 2;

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
  // With limits->salvage, where the damage lies (its cause is the
  // picture's): the first row of the entropy data being decoded when it was
  // met, or every row in part for a file of several scans.
  int firstBadRow = -1;
  bool everyRowInPart = false;
};

ReadContext* ContextOf(j_common_ptr decoder) { return static_cast<ReadContext*>(decoder->client_data); }

// An error ends the read. After damage the salvage went past (a cut file
// libjpeg was handed an end marker for, say), the error is taken to follow
// from it, and the first damage is what the user is told.
void OnJpegError(j_common_ptr decoder) {
  ReadContext* context = ContextOf(decoder);
  if (context->error.empty()) context->error = context->picture->damage.cause;
  if (context->error.empty()) {
    char message[JMSG_LENGTH_MAX];
    (*decoder->err->format_message)(decoder, message);
    context->error = std::string("damaged JPEG file (") + message + ")";
  }
  std::longjmp(context->jump, 1);
}

// The first output row the iMCU row libjpeg is decoding feeds (the height
// once the scan is done). Fancy upsampling blends each chroma row into the
// rows on both sides of it, so the last row above an iMCU row takes a part
// of that row's chroma.
int FirstRowBeingDecoded(const jpeg_decompress_struct& decoder) {
  if (decoder.input_iMCU_row >= decoder.total_iMCU_rows) return static_cast<int>(decoder.image_height);
  int row = static_cast<int>(decoder.input_iMCU_row) * decoder.max_v_samp_factor * DCTSIZE;
  bool subsampled = false;
  for (int i = 0; i < decoder.num_components; ++i) {
    subsampled = subsampled || decoder.comp_info[i].v_samp_factor < decoder.max_v_samp_factor;
  }
  if (subsampled && decoder.do_fancy_upsampling && row > 0) --row;
  return row;
}

// Damage to the pixels: without salvage false, the read to end with
// `cause` (the caller jumps once the string is gone: the jump skips
// destructors); with it the first cause is kept, and where the pixels go
// wrong noted. Before the first scan only tables and notes are read: no
// row is lost yet. A file of several scans (progressive, or a scan per
// component) builds every row from all of them; a single scan's rows go
// wrong from the iMCU row being decoded, when the damage lies in its
// entropy data (`inScanData`).
bool NoteDamage(ReadContext* context, const std::string& cause, bool inScanData) {
  if (!context->limits->salvage) {
    if (context->error.empty()) context->error = cause;
    return false;
  }
  PictureDamage& damage = context->picture->damage;
  if (damage.cause.empty()) damage.cause = cause;
  const jpeg_decompress_struct& decoder = context->decoder;
  if (decoder.input_scan_number == 0) return true;
  if (decoder.progressive_mode || decoder.comps_in_scan < decoder.num_components) {
    context->everyRowInPart = true;
  } else if (inScanData && context->firstBadRow < 0) {
    context->firstBadRow = FirstRowBeingDecoded(decoder);
  }
  return true;
}

// libjpeg's warnings are of a corrupt stream it decodes on with made-up
// data ("Corrupt JPEG data: premature end of data segment"), but for two
// about notes the tool does not read: an unknown JFIF revision and a bad
// ICC profile marker. Trace messages (level 0 and up) are not shown.
void OnJpegMessage(j_common_ptr decoder, int level) {
  if (level >= 0) return;
  const int code = decoder->err->msg_code;
  if (code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC) return;
  char message[JMSG_LENGTH_MAX];
  (*decoder->err->format_message)(decoder, message);
  ReadContext* context = ContextOf(decoder);
  if (!NoteDamage(context, std::string("damaged JPEG file (") + message + ")", true)) std::longjmp(context->jump, 1);
}

void InitSource(j_decompress_ptr) {}

// A file that ends early is named as truncated; when salvaged, libjpeg is
// handed an end marker, as its own file source does, and decodes the rest
// from nothing (the entropy decoder then warns where it needed more).
boolean FillBuffer(j_decompress_ptr decoder) {
  static const uint8_t kEndOfImage[2] = {0xFF, JPEG_EOI};
  ReadContext* context = ContextOf(reinterpret_cast<j_common_ptr>(decoder));
  const int64_t got = context->in->Read(context->chunk, kChunkBytes, &context->error);
  if (got < 0) std::longjmp(context->jump, 1);
  if (got == 0) {
    if (!NoteDamage(context, "truncated JPEG file (it ends at byte " + std::to_string(context->in->offset()) + ")",
                    false)) {
      std::longjmp(context->jump, 1);
    }
    context->source.next_input_byte = kEndOfImage;
    context->source.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
  }
  context->source.next_input_byte = context->chunk;
  context->source.bytes_in_buffer = static_cast<size_t>(got);
  return TRUE;
}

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

// The made-up rows of a salvaged picture, once it is decoded.
void SetDamagedRows(ReadContext* context) {
  PictureDamage& damage = context->picture->damage;
  if (damage.cause.empty()) return;
  const int height = context->picture->height;
  if (context->everyRowInPart) {
    damage.firstMadeUpRow = 0;
    damage.lastMadeUpRow = height - 1;
    damage.inPart = true;
  } else if (context->firstBadRow >= 0 && context->firstBadRow < height) {
    damage.firstMadeUpRow = context->firstBadRow;
    damage.lastMadeUpRow = height - 1;
  }
}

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
  decoder->src = &context->source;
  jpeg_read_header(decoder, TRUE);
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
  if (admit && !admit(picture->width, picture->height, channels, &context->error)) return false;
  jpeg_start_decompress(decoder);
  // The memory is filled as the rows come: a file that declares far more
  // than it holds fails at its first damage before the rest is touched.
  const size_t rowBytes = size_t{1} * picture->width * channels;
  picture->pixels.reserve(rowBytes * picture->height);
  while (decoder->output_scanline < decoder->output_height) {
    if (context->in->cancelled()) {
      context->error = "cancelled";
      return false;
    }
    picture->pixels.resize(rowBytes * (decoder->output_scanline + 1));
    JSAMPROW row = &picture->pixels[rowBytes * decoder->output_scanline];
    jpeg_read_scanlines(decoder, &row, 1);
  }
  jpeg_finish_decompress(decoder);
  SetDamagedRows(context);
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
  context->decoder.err = jpeg_std_error(&context->errors);
  context->errors.error_exit = OnJpegError;
  context->errors.emit_message = OnJpegMessage;
  context->decoder.client_data = context.get();
  const bool ok = ReadWithin(context.get());
  jpeg_destroy_decompress(&context->decoder);
  if (!ok) {
    *error = context->error;
    *picture = PngPicture();
  }
  return ok;
}

}  // namespace zerov::cli
