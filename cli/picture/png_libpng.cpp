#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "picture/png.h"

namespace zerov::cli {
namespace {

constexpr size_t kSignatureBytes = 8;
constexpr size_t kFeedBytes = size_t{1} << 16;
constexpr size_t kChunkHeaderBytes = 8;  // length and type
constexpr size_t kChunkCrcBytes = 4;
constexpr uint32_t kIdat = 0x49444154;

// The parts of a chunk in the file.
enum class ChunkPart { kHeader, kData, kCrc };

// Cuts the bytes after the signature into pieces none of which reaches past
// one part of a chunk, and checks each chunk's CRC as its bytes pass. Fed
// to libpng piece by piece, a chunk is done with when the next begins
// (libpng decodes the image data it is given at once), and a failure met
// while a piece is fed belongs to that part.
class ChunkFramer {
 public:
  // How many of the `count` bytes at `bytes` make the next piece.
  size_t Piece(const uint8_t* bytes, size_t count) {
    startsChunk_ = false;
    if (dataLeft_ > 0) {
      part_ = ChunkPart::kData;
      const auto take = static_cast<size_t>(std::min<uint64_t>(count, dataLeft_));
      crc_ = crc32(crc_, bytes, static_cast<uInt>(take));
      dataLeft_ -= take;
      return take;
    }
    if (crcHave_ < kChunkCrcBytes) {
      part_ = ChunkPart::kCrc;
      const size_t take = std::min(count, kChunkCrcBytes - crcHave_);
      std::memcpy(stored_ + crcHave_, bytes, take);
      crcHave_ += take;
      return take;
    }
    part_ = ChunkPart::kHeader;
    startsChunk_ = headerHave_ == 0;
    const size_t take = std::min(count, kChunkHeaderBytes - headerHave_);
    std::memcpy(header_ + headerHave_, bytes, take);
    headerHave_ += take;
    if (headerHave_ == kChunkHeaderBytes) {
      dataLeft_ = png_get_uint_32(header_);
      type_ = png_get_uint_32(header_ + 4);
      crc_ = crc32(crc32(0, nullptr, 0), header_ + 4, 4);
      crcHave_ = 0;
      headerHave_ = 0;
    }
    return take;
  }

  bool startsChunk() const { return startsChunk_; }
  // The last piece was data or CRC of a chunk of that type.
  bool InChunkOf(uint32_t type) const { return part_ != ChunkPart::kHeader && type_ == type; }
  // All of that chunk has passed.
  bool chunkDone() const { return part_ != ChunkPart::kHeader && dataLeft_ == 0 && crcHave_ == kChunkCrcBytes; }
  bool crcFails() const { return chunkDone() && png_get_uint_32(stored_) != crc_; }

 private:
  uint8_t header_[kChunkHeaderBytes] = {};
  size_t headerHave_ = 0;
  uint64_t dataLeft_ = 0;
  uint8_t stored_[kChunkCrcBytes] = {};
  size_t crcHave_ = kChunkCrcBytes;  // none is due before the first chunk
  uLong crc_ = 0;
  uint32_t type_ = 0;
  ChunkPart part_ = ChunkPart::kHeader;
  bool startsChunk_ = false;
};

// Where the image data has come to: the pass (0 without interlace) and the
// row of the next pixels it delivers.
struct RowPosition {
  int pass = 0;
  int row = 0;
};

// Everything that must outlive a longjmp out of libpng lives here, in the
// caller's frame, and is touched by the setjmp frame only through a pointer.
struct ReadContext {
  InputStream* in = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  const PngReadLimits* limits = nullptr;
  PngPicture* picture = nullptr;
  std::string error;  // set before libpng's own complaint when the stream failed
  // A failure no salvage goes past: the stream's, an interrupt, a refusal
  // of the header.
  bool fatal = false;
  bool admitted = false;  // the header passed: the pixels have their memory
  bool ended = false;     // IEND was read
  bool interlaced = false;
  size_t rowBytes = 0;
  size_t pixelBytes = 1;
  RowPosition next;          // of the image data so far
  RowPosition atChunkStart;  // `next` when the chunk being fed began
  ChunkFramer framer;
  bool feeding = false;  // within png_process_data, on framer's last piece
  // The bytes read and not fed yet, after the piece being fed.
  uint8_t* unfed = nullptr;
  size_t unfedCount = 0;
  png_byte signature[kSignatureBytes] = {};  // read and checked before libpng starts
  std::vector<uint8_t> buffer;
};

ReadContext* ContextOf(png_structp png) { return static_cast<ReadContext*>(png_get_progressive_ptr(png)); }

// Ends the read from within libpng, context->error set; `fatal` when no
// salvage may go past it. The jump skips destructors: no caller may hold a
// live C++ object (a string being built) when it calls this.
[[noreturn]] void Stop(ReadContext* context, bool fatal) {
  context->fatal = fatal;
  png_error(context->png, "stopped");
}

void OnPngError(png_structp png, png_const_charp message) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  if (context->error.empty()) context->error = std::string("damaged PNG file (") + message + ")";
  png_longjmp(png, 1);
}

bool RowsRemain(const ReadContext* context) {
  PictureDamage rows;
  SetRowsMadeUp(context->picture->width, context->picture->height, context->interlaced, context->next.pass,
                context->next.row, &rows);
  return rows.lastMadeUpRow >= rows.firstMadeUpRow;
}

// The progressive reader only warns of compressed data it cannot inflate
// ("IDAT: ADLER32 checksum mismatch" for any data error, whatever zlib
// said) and goes on with the image unfinished: a warning while image data
// is fed and rows remain is that damage, worded as the zlib back end words
// it. Other warnings (a damaged optional chunk, data past the last row)
// leave the pixels alone.
void OnPngWarning(png_structp png, png_const_charp) {
  auto* context = static_cast<ReadContext*>(png_get_error_ptr(png));
  if (context->admitted && context->feeding && context->framer.InChunkOf(kIdat) && RowsRemain(context)) {
    context->error = "damaged PNG file (IDAT: corrupt compressed data)";
    Stop(context, false);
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
// over the background for RGB; interlaced rows handed out whole, each pass
// over the last.
void ChooseTransforms(ReadContext* context, int colorType, int bitDepth) {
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

// The limits, the transformations, and the pixels' memory, taken before
// any of them is decoded; false with context->error set when the picture
// is refused. Without interlace the rows arrive in order and the memory is
// filled as they come, so that a file that declares far more than it holds
// fails before it is touched.
bool TakeHeader(ReadContext* context, png_infop info) {
  png_structp png = context->png;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
  const int maxSide = context->limits->maxSide;
  if (width > static_cast<png_uint_32>(maxSide) || height > static_cast<png_uint_32>(maxSide)) {
    context->error = std::to_string(width) + " x " + std::to_string(height) +
                     " pixels is more than a GIF save can take (at most " + std::to_string(maxSide) +
                     " rows and columns)";
    return false;
  }
  PngPicture* picture = context->picture;
  picture->width = static_cast<int>(width);
  picture->height = static_cast<int>(height);
  ChooseTransforms(context, colorType, bitDepth);
  context->interlaced = interlace != PNG_INTERLACE_NONE;
  ReadPhysicalSize(context);
  if (colorType == PNG_COLOR_TYPE_PALETTE) ReadPalette(context);
  png_read_update_info(png, info);

  context->rowBytes = png_get_rowbytes(png, info);
  const int channels = picture->kind == PngPicture::Kind::kRgb ? 3 : 1;
  context->pixelBytes = static_cast<size_t>(channels);
  if (context->rowBytes != width * static_cast<size_t>(channels)) {
    context->error = "unexpected PNG row layout";
    return false;
  }
  const auto& admit = context->limits->admit;
  if (admit && !admit(picture->width, picture->height, channels, &context->error)) return false;
  const size_t bytes = context->rowBytes * height;
  if (context->interlaced) {
    picture->pixels.assign(bytes, 0);
  } else {
    picture->pixels.reserve(bytes);
  }
  context->admitted = true;
  return true;
}

void OnInfo(png_structp png, png_infop info) {
  ReadContext* context = ContextOf(png);
  if (!TakeHeader(context, info)) Stop(context, true);
}

// Calls `each` with the offset in a row of every pixel of `pass` that lies
// in rows that pass reaches.
template <typename Each>
void ForEachPixelOfPass(const ReadContext* context, const InterlacePass& pass, Each each) {
  const size_t step = context->pixelBytes;
  for (size_t x = static_cast<size_t>(pass.xStart) * step; x < context->rowBytes; x += pass.xStep * step) each(x);
}

bool InPass(const InterlacePass& pass, int row) {
  return row >= pass.yStart && (row - pass.yStart) % pass.yStep == 0;
}

// A row of pixels: without interlace the next row; with it the row as it
// stands after this pass, its pixels at their columns. libpng also calls for
// the rows a pass does not reach (with no data, and in the first pass with
// its row again, for a blocky preview): those are passed over.
void OnRow(png_structp png, png_bytep row, png_uint_32 y, int pass) {
  ReadContext* context = ContextOf(png);
  if (context->in->cancelled()) {
    context->error = "cancelled";
    Stop(context, true);
  }
  const InterlacePass& geometry = context->interlaced ? kAdam7[pass] : kEveryPixel;
  const auto rowNumber = static_cast<int>(y);
  if (row == nullptr || !InPass(geometry, rowNumber)) return;
  std::vector<uint8_t>& pixels = context->picture->pixels;
  const size_t rowBytes = context->rowBytes;
  if (context->interlaced && geometry.xStep > 1) {
    uint8_t* line = &pixels[rowBytes * y];
    const size_t step = context->pixelBytes;
    ForEachPixelOfPass(context, geometry, [&](size_t x) {
      for (size_t k = 0; k < step; ++k) line[x + k] = row[x + k];
    });
  } else {
    // A whole row: without interlace, or the last pass's (every column).
    if (!context->interlaced) pixels.resize(rowBytes * (y + 1));
    std::memcpy(&pixels[rowBytes * y], row, rowBytes);
  }
  context->next = {pass, rowNumber + geometry.yStep};
}

void OnEnd(png_structp png, png_infop) { ContextOf(png)->ended = true; }

// Zeroes the pixels the image data delivered from `from` on: those of a
// chunk whose CRC turned out wrong, which the zlib back end never decodes.
void ClearFrom(ReadContext* context, const RowPosition& from) {
  std::vector<uint8_t>& pixels = context->picture->pixels;
  const size_t rowBytes = context->rowBytes;
  if (!context->interlaced) {
    pixels.resize(std::min(pixels.size(), rowBytes * static_cast<size_t>(from.row)));
    return;
  }
  for (int pass = from.pass; pass < 7; ++pass) {
    const InterlacePass& geometry = kAdam7[pass];
    for (int y = pass == from.pass ? from.row : 0; y < context->picture->height; ++y) {
      if (!InPass(geometry, y)) continue;
      uint8_t* line = &pixels[rowBytes * static_cast<size_t>(y)];
      ForEachPixelOfPass(context, geometry, [&](size_t x) { std::fill_n(line + x, context->pixelBytes, 0); });
    }
  }
}

// Feeds the stream to libpng up to IEND; false at the end of the stream
// before it, when IEND comes before the last row, or when libpng or a
// callback failed (context->error set).
bool ReadWithin(ReadContext* context) {
  if (setjmp(png_jmpbuf(context->png))) return false;
  png_set_progressive_read_fn(context->png, context, OnInfo, OnRow, OnEnd);
  // The progressive reader checks the signature it is fed itself.
  png_process_data(context->png, context->info, context->signature, sizeof context->signature);
  context->buffer.resize(kFeedBytes);
  while (!context->ended) {
    if (context->in->cancelled()) {
      context->error = "cancelled";
      context->fatal = true;
      return false;
    }
    const int64_t got = context->in->Read(context->buffer.data(), context->buffer.size(), &context->error);
    if (got < 0) {
      context->fatal = true;
      return false;
    }
    if (got == 0) {
      context->error = "truncated PNG file (it ends at byte " + std::to_string(context->in->offset()) + ")";
      return false;
    }
    context->unfed = context->buffer.data();
    context->unfedCount = static_cast<size_t>(got);
    while (context->unfedCount > 0 && !context->ended) {
      uint8_t* bytes = context->unfed;
      const size_t piece = context->framer.Piece(bytes, context->unfedCount);
      if (context->framer.startsChunk()) context->atChunkStart = context->next;
      context->unfed += piece;
      context->unfedCount -= piece;
      context->feeding = true;
      png_process_data(context->png, context->info, bytes, piece);
      context->feeding = false;
    }
  }
  // The progressive reader takes IEND after too little image data.
  if (RowsRemain(context)) {
    context->error = "damaged PNG file (Not enough image data)";
    return false;
  }
  return true;
}

// After libpng failed inside a chunk of image data: whether that chunk's CRC
// fails, read to its end past libpng. The zlib back end checks every CRC
// before it decodes, so a chunk whose CRC fails is the damage, however its
// data went wrong.
bool FailedChunkIsCorrupt(ReadContext* context) {
  ChunkFramer& framer = context->framer;
  if (!context->feeding || context->fatal || !framer.InChunkOf(kIdat)) return false;
  std::string ignored;
  while (!framer.chunkDone()) {
    if (context->unfedCount == 0) {
      const int64_t got = context->in->Read(context->buffer.data(), context->buffer.size(), &ignored);
      if (got <= 0) return false;  // cut short: no CRC to hold it against
      context->unfed = context->buffer.data();
      context->unfedCount = static_cast<size_t>(got);
    }
    const size_t piece = framer.Piece(context->unfed, context->unfedCount);
    context->unfed += piece;
    context->unfedCount -= piece;
  }
  return framer.crcFails();
}

// After a failed read with limits.salvage: damage met once the pixels had
// their memory keeps the rows decoded before it (none of a chunk whose CRC
// fails: `badChunk`) and says which rows are made up.
bool Salvage(ReadContext* context, bool badChunk) {
  if (!context->limits->salvage || !context->admitted || context->fatal) return false;
  PngPicture* picture = context->picture;
  const RowPosition stop = badChunk ? context->atChunkStart : context->next;
  if (badChunk) ClearFrom(context, stop);
  picture->pixels.resize(context->rowBytes * static_cast<size_t>(picture->height), 0);
  picture->damage.cause = context->error;
  SetRowsMadeUp(picture->width, picture->height, context->interlaced, stop.pass, stop.row, &picture->damage);
  return true;
}

}  // namespace

bool ReadPng(InputStream& in, const PngReadLimits& limits, PngPicture* picture,
             std::string* error) {
  *picture = PngPicture();
  ReadContext context;
  std::string failure;
  const size_t got = ReadUpTo(in, context.signature, sizeof context.signature, &failure);
  if (!failure.empty()) {
    *error = failure;
    return false;
  }
  if (got < sizeof context.signature || png_sig_cmp(context.signature, 0, sizeof context.signature) != 0) {
    *error = "not a PNG file";
    return false;
  }
  context.in = &in;
  context.picture = picture;
  context.limits = &limits;
  bool ok = false;
  context.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, OnPngError, OnPngWarning);
  if (context.png != nullptr) context.info = png_create_info_struct(context.png);
  if (context.info == nullptr) {
    context.error = "out of memory";
  } else {
    ok = ReadWithin(&context);
    if (!ok) {
      const bool badChunk = FailedChunkIsCorrupt(&context);
      if (badChunk) context.error = "damaged PNG file (IDAT: CRC error)";
      ok = Salvage(&context, badChunk);
    }
  }
  png_destroy_read_struct(&context.png, &context.info, nullptr);
  if (!ok) {
    *error = context.error;
    *picture = PngPicture();
  }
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
