#include "picture/png_zlib.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "picture/png_deflate.h"

namespace zerov::cli::zlibpng {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Colour types of the header: bit 0 palette, bit 1 colour, bit 2 alpha.
constexpr uint8_t kColorGray = 0;
constexpr uint8_t kColorRgb = 2;
constexpr uint8_t kColorPalette = 3;
constexpr uint8_t kColorGrayAlpha = 4;
constexpr uint8_t kColorRgba = 6;

constexpr uint8_t kInterlaceNone = 0;
constexpr uint8_t kInterlaceAdam7 = 1;
constexpr uint8_t kPhysUnitMetre = 1;
// Bit 5 of a chunk type's first letter (lower case) marks an ancillary
// chunk, one a reader may skip.
constexpr uint8_t kAncillaryBit = 0x20;

constexpr uint32_t ChunkType(const char (&name)[5]) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}
constexpr uint32_t kIhdr = ChunkType("IHDR");
constexpr uint32_t kPlte = ChunkType("PLTE");
constexpr uint32_t kIdat = ChunkType("IDAT");
constexpr uint32_t kIend = ChunkType("IEND");
constexpr uint32_t kTrns = ChunkType("tRNS");
constexpr uint32_t kPhys = ChunkType("pHYs");

constexpr size_t kIhdrSize = 13;
constexpr size_t kPhysSize = 9;
constexpr uint32_t kLargestChunk = 0x7FFFFFFF;

// Row filters.
enum Filter : uint8_t { kFilterNone = 0, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth, kFilterCount };

uint32_t BigEndian32(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

void PutBigEndian32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value >> 24);
  bytes[1] = static_cast<uint8_t>(value >> 16);
  bytes[2] = static_cast<uint8_t>(value >> 8);
  bytes[3] = static_cast<uint8_t>(value);
}

int Channels(uint8_t colorType) {
  switch (colorType) {
    case kColorRgb: return 3;
    case kColorGrayAlpha: return 2;
    case kColorRgba: return 4;
    default: return 1;
  }
}

// Bytes of one filtered row of `width` pixels, without its filter byte.
size_t RowBytes(uint32_t width, int channels, int depth) {
  return (static_cast<size_t>(width) * channels * depth + 7) / 8;
}

uint8_t Paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left);
  const int toUp = std::abs(estimate - up);
  const int toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return static_cast<uint8_t>(left);
  if (toUp <= toUpLeft) return static_cast<uint8_t>(up);
  return static_cast<uint8_t>(upLeft);
}

// 16-bit sample to 8 bits, rounded the way the libpng back end scales
// (png_set_scale_16), so that both back ends hand the module the same levels.
uint8_t Scale16(int high, int low) {
  int value = high;
  value += ((low - value + 128) * 65535) >> 24;
  return static_cast<uint8_t>(value);
}

// ------------------------------------------------------------------ reading

struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 0;
  uint8_t colorType = 0;
  uint8_t interlace = 0;
};

bool DepthAllowed(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case kColorGray: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case kColorPalette: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case kColorRgb:
    case kColorGrayAlpha:
    case kColorRgba: return depth == 8 || depth == 16;
    default: return false;
  }
}

// How the image data failed to give a row: the chunks ran out before the
// zlib stream ended, the stream ended before the last row, its data is
// corrupt, or zlib had no memory.
enum class DataEnd { kNone, kChunksEnded, kStreamEnded, kCorrupt, kNoMemory };

// The damage as libpng words it, so that both back ends say the same.
std::string DataEndText(DataEnd end) {
  switch (end) {
    case DataEnd::kChunksEnded: return "damaged PNG file (Not enough compressed data)";
    case DataEnd::kStreamEnded: return "damaged PNG file (Not enough image data)";
    case DataEnd::kCorrupt: return "damaged PNG file (IDAT: corrupt compressed data)";
    case DataEnd::kNoMemory: return "out of memory";
    case DataEnd::kNone: break;
  }
  return "";
}

// The zlib stream spread over the IDAT chunks, handed out a row at a time.
class ImageData {
 public:
  explicit ImageData(std::vector<std::pair<const uint8_t*, size_t>> chunks)
      : chunks_(std::move(chunks)) {}
  ~ImageData() {
    if (started_) inflateEnd(&stream_);
  }

  bool Start() {
    started_ = inflateInit(&stream_) == Z_OK;
    return started_;
  }

  // Exactly `size` inflated bytes into `out`; kNone when they came.
  DataEnd Read(uint8_t* out, size_t size) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && next_ < chunks_.size()) {
        stream_.next_in = const_cast<Bytef*>(chunks_[next_].first);
        stream_.avail_in = static_cast<uInt>(chunks_[next_].second);
        ++next_;
        continue;
      }
      if (ended_) return DataEnd::kStreamEnded;
      // Once the last chunk is taken in, zlib may still hold the rest of a
      // match; libpng, which inflates only while it has input, stops here,
      // and so must a cut file's rows.
      if (stream_.avail_in == 0) return DataEnd::kChunksEnded;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status == Z_MEM_ERROR) {
        return DataEnd::kNoMemory;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return DataEnd::kCorrupt;
      }
    }
    return DataEnd::kNone;
  }

 private:
  std::vector<std::pair<const uint8_t*, size_t>> chunks_;
  size_t next_ = 0;
  z_stream stream_ = {};
  bool started_ = false;
  bool ended_ = false;
};

class Decoder {
 public:
  Decoder(const Header& header, PngPicture* picture, const InputStream* in)
      : header_(header), picture_(picture), in_(in) {
    channels_ = Channels(header.colorType);
  }

  // False with *error set when the rows stop early: cancelled, or the
  // data's end (`end()`), at the pass and row of stoppedPass() and
  // stoppedRow(), "damaged PNG file (bad adaptive filter value)" among them.
  bool Decode(ImageData* data, std::string* error) {
    const InterlacePass* passes = header_.interlace == kInterlaceAdam7 ? kAdam7 : &kEveryPixel;
    const int passCount = header_.interlace == kInterlaceAdam7 ? 7 : 1;
    for (int p = 0; p < passCount; ++p) {
      stoppedPass_ = p;
      if (!DecodePass(passes[p], data, error)) return false;
    }
    return true;
  }

  int stoppedPass() const { return stoppedPass_; }
  int stoppedRow() const { return stoppedRow_; }
  // Why the data gave no more rows; kNone for a failure of another kind.
  DataEnd end() const { return end_; }

 private:
  bool DecodePass(const InterlacePass& pass, ImageData* data, std::string* error) {
    const uint32_t width = header_.width, height = header_.height;
    if (width <= static_cast<uint32_t>(pass.xStart) || height <= static_cast<uint32_t>(pass.yStart)) {
      return true;  // an empty pass has no rows at all, not even filter bytes
    }
    const uint32_t passWidth = (width - pass.xStart + pass.xStep - 1) / pass.xStep;
    const size_t rowBytes = RowBytes(passWidth, channels_, header_.depth);
    // Bytes per complete pixel, at least one: the distance the Sub, Average
    // and Paeth filters look back.
    const size_t pixelBytes = std::max<size_t>(1, channels_ * header_.depth / 8);
    std::vector<uint8_t> previous(rowBytes, 0), row(rowBytes + 1);
    for (uint32_t y = pass.yStart; y < height; y += pass.yStep) {
      stoppedRow_ = static_cast<int>(y);
      if (in_->cancelled()) {
        *error = "cancelled";
        return false;
      }
      end_ = data->Read(row.data(), row.size());
      if (end_ != DataEnd::kNone) {
        *error = DataEndText(end_);
        return false;
      }
      uint8_t* current = row.data() + 1;
      if (!Unfilter(row[0], current, previous.data(), rowBytes, pixelBytes)) {
        end_ = DataEnd::kCorrupt;
        *error = "damaged PNG file (bad adaptive filter value)";
        return false;
      }
      for (uint32_t i = 0; i < passWidth; ++i) Store(current, i, pass.xStart + i * pass.xStep, y);
      std::memcpy(previous.data(), current, rowBytes);
    }
    return true;
  }

  static bool Unfilter(uint8_t filter, uint8_t* row, const uint8_t* up, size_t size, size_t pixelBytes) {
    switch (filter) {
      case kFilterNone:
        return true;
      case kFilterSub:
        for (size_t i = pixelBytes; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - pixelBytes]);
        return true;
      case kFilterUp:
        for (size_t i = 0; i < size; ++i) row[i] = static_cast<uint8_t>(row[i] + up[i]);
        return true;
      case kFilterAverage:
        for (size_t i = 0; i < size; ++i) {
          const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
          row[i] = static_cast<uint8_t>(row[i] + ((left + up[i]) >> 1));
        }
        return true;
      case kFilterPaeth:
        for (size_t i = 0; i < size; ++i) {
          const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
          const int upLeft = i >= pixelBytes ? up[i - pixelBytes] : 0;
          row[i] = static_cast<uint8_t>(row[i] + Paeth(left, up[i], upLeft));
        }
        return true;
      default:
        return false;
    }
  }

  // Sample `channel` of the `index`-th pixel of an unfiltered row, at the
  // file's depth (16-bit samples already scaled to 8).
  int Sample(const uint8_t* row, uint32_t index, int channel) const {
    const size_t sample = static_cast<size_t>(index) * channels_ + channel;
    switch (header_.depth) {
      case 16: return Scale16(row[2 * sample], row[2 * sample + 1]);
      case 8: return row[sample];
      default: {
        const size_t bit = sample * header_.depth;
        const int shift = 8 - header_.depth - static_cast<int>(bit % 8);
        return (row[bit / 8] >> shift) & ((1 << header_.depth) - 1);
      }
    }
  }

  void Store(const uint8_t* row, uint32_t index, uint32_t x, uint32_t y) {
    const size_t at = static_cast<size_t>(y) * header_.width + x;
    if (picture_->kind == PngPicture::Kind::kRgb) {
      for (int c = 0; c < 3; ++c) picture_->pixels[at * 3 + c] = static_cast<uint8_t>(Sample(row, index, c));
      return;
    }
    int value = Sample(row, index, 0);
    // Gray at 2 or 4 bits is spread over 0..255; 1-bit gray stays 0/1.
    if (picture_->kind == PngPicture::Kind::kGray && header_.depth == 2) value *= 0x55;
    if (picture_->kind == PngPicture::Kind::kGray && header_.depth == 4) value *= 0x11;
    picture_->pixels[at] = static_cast<uint8_t>(value);
  }

  Header header_;
  PngPicture* picture_;
  const InputStream* in_;  // for its interrupt flag
  int channels_ = 1;
  int stoppedPass_ = 0;
  int stoppedRow_ = 0;
  DataEnd end_ = DataEnd::kNone;
};

// The whole stream in memory: the chunks are walked in place. Looks at the
// interrupt flag between reads.
bool ReadWholeStream(InputStream& in, std::vector<uint8_t>* bytes, std::string* error) {
  uint8_t buffer[65536];
  for (;;) {
    if (in.cancelled()) {
      *error = "cancelled";
      return false;
    }
    const int64_t got = in.Read(buffer, sizeof buffer, error);
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
}

bool ParseHeader(const uint8_t* data, uint32_t size, Header* header, std::string* error) {
  if (size != kIhdrSize) {
    *error = "bad IHDR chunk";
    return false;
  }
  header->width = BigEndian32(data);
  header->height = BigEndian32(data + 4);
  header->depth = data[8];
  header->colorType = data[9];
  header->interlace = data[12];
  if (header->width == 0 || header->height == 0 || header->width > kLargestChunk ||
      header->height > kLargestChunk) {
    *error = "bad image size in IHDR";
    return false;
  }
  if (!DepthAllowed(header->colorType, header->depth)) {
    *error = "bad colour type or bit depth in IHDR";
    return false;
  }
  if (data[10] != 0 || data[11] != 0 ||
      (header->interlace != kInterlaceNone && header->interlace != kInterlaceAdam7)) {
    *error = "unknown compression, filter or interlace method in IHDR";
    return false;
  }
  return true;
}

struct Chunk {
  uint32_t type = 0;
  std::string name;  // the type's four letters
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  bool ancillary = false;
  bool intact = false;  // its CRC matches
  bool cut = false;     // the file ends inside it: `size` bytes of its data are there
};

// The chunks of a whole file in memory, read in order up to IEND: the
// header, the palette, the notes a picture keeps (transparency, pHYs), and
// where the image data lies. A damaged ancillary chunk is passed over.
// Anything else wrong before the image data refuses the file; from there on
// it ends the walk as damage(), with the image data up to it (a cut chunk's
// data as far as the file holds it, none of a chunk whose CRC is wrong), as
// libpng has decoded that data by the time it meets the damage.
class ChunkReader {
 public:
  ChunkReader(const std::vector<uint8_t>& file, int maxSide, PngPicture* picture)
      : file_(file), maxSide_(maxSide), picture_(picture) {}

  bool ReadAll(std::string* error) {
    for (;;) {
      Chunk chunk;
      std::string failure;
      if (!Next(&chunk, &failure)) {
        if (chunk.cut && haveHeader_) StartImageData(chunk, &failure);
        return Damaged(failure, error);
      }
      if (!chunk.intact) {
        if (chunk.ancillary) continue;
        failure = "damaged PNG file (" + chunk.name + ": CRC error)";
        if (chunk.type == kIdat && haveHeader_) {
          chunk.size = 0;  // a wrong CRC still starts the image, without its data
          StartImageData(chunk, &failure);
        }
        return Damaged(failure, error);
      }
      if (!haveHeader_ && chunk.type != kIhdr) {
        *error = "IHDR is not the first chunk";
        return false;
      }
      if (chunk.type == kIend) break;
      if (!Take(chunk, &failure)) return Damaged(failure, error);
    }
    if (!seenData_) {
      *error = "no image data";
      return false;
    }
    return true;
  }

  const Header& header() const { return header_; }
  std::vector<std::pair<const uint8_t*, size_t>> TakeImageData() { return std::move(idat_); }
  // What ended the walk after the image data had started; empty when it
  // reached IEND.
  const std::string& damage() const { return damage_; }

 private:
  // A failure of the walk: the file's refusal before its image data, the
  // damage the image is read up to after.
  bool Damaged(const std::string& failure, std::string* error) {
    if (!seenData_) {
      *error = failure;
      return false;
    }
    damage_ = failure;
    return true;
  }

  // An IDAT chunk that ends the walk: its data (if any) taken as far as it
  // goes; *failure becomes the refusal when the chunk may not be image data.
  void StartImageData(const Chunk& chunk, std::string* failure) {
    if (chunk.type != kIdat) return;
    std::string refusal;
    if (!TakeImageData(chunk, &refusal)) *failure = refusal;
  }

  // The chunk at at_, which it then steps past; false when the file ends
  // inside it (chunk->cut then says whether its header is there).
  bool Next(Chunk* chunk, std::string* error) {
    const std::string cutShort = "truncated PNG file (it ends at byte " + std::to_string(file_.size()) + ")";
    const size_t left = file_.size() - at_;
    if (left < 8) {
      *error = cutShort;
      return false;
    }
    chunk->size = BigEndian32(&file_[at_]);
    chunk->type = BigEndian32(&file_[at_ + 4]);
    chunk->data = file_.data() + at_ + 8;
    chunk->name.assign(reinterpret_cast<const char*>(&file_[at_ + 4]), 4);
    if (chunk->size > kLargestChunk || left - 8 < size_t{chunk->size} + 4) {
      chunk->cut = chunk->size <= kLargestChunk;
      chunk->size = static_cast<uint32_t>(std::min<size_t>(chunk->size, left - 8));
      *error = cutShort;
      return false;
    }
    chunk->ancillary = (file_[at_ + 4] & kAncillaryBit) != 0;
    const auto crc = static_cast<uint32_t>(crc32(0, &file_[at_ + 4], chunk->size + 4));
    chunk->intact = crc == BigEndian32(chunk->data + chunk->size);
    at_ += 12 + chunk->size;
    return true;
  }

  bool Take(const Chunk& chunk, std::string* error) {
    switch (chunk.type) {
      case kIhdr: return TakeHeader(chunk, error);
      case kPlte: return TakePalette(chunk, error);
      case kTrns: NoteTransparency(chunk); return true;
      case kPhys: NotePhysicalSize(chunk); return true;
      case kIdat: return TakeImageData(chunk, error);
      default:
        if (chunk.ancillary) return true;
        *error = "unknown critical chunk " + chunk.name;
        return false;
    }
  }

  bool TakeHeader(const Chunk& chunk, std::string* error) {
    if (haveHeader_) {
      *error = "a second IHDR chunk";
      return false;
    }
    if (!ParseHeader(chunk.data, chunk.size, &header_, error)) return false;
    haveHeader_ = true;
    const auto maxSide = static_cast<uint32_t>(maxSide_);
    if (header_.width > maxSide || header_.height > maxSide) {
      *error = std::to_string(header_.width) + " x " + std::to_string(header_.height) +
               " pixels is more than a GIF save can take (at most " + std::to_string(maxSide_) +
               " rows and columns)";
      return false;
    }
    return true;
  }

  bool TakePalette(const Chunk& chunk, std::string* error) {
    if (havePalette_ || seenData_ || chunk.size % 3 != 0 || chunk.size == 0 || chunk.size > 3 * 256) {
      if (header_.colorType == kColorPalette) {
        *error = "bad PLTE chunk";
        return false;
      }
      return true;  // only a suggestion for colour images; gray ones have no use for it
    }
    havePalette_ = true;
    if (header_.colorType != kColorPalette) return true;
    // Entries past what the bit depth can index are dropped, as libpng does.
    const size_t entries = std::min<size_t>(chunk.size / 3, size_t{1} << header_.depth);
    const uint8_t* data = chunk.data;
    for (size_t i = 0; i < entries; ++i) picture_->palette.push_back({data[3 * i], data[3 * i + 1], data[3 * i + 2]});
    return true;
  }

  // The transparency is only noted (a GIF save keeps none); a chunk that
  // could not apply is passed over, as libpng passes it over.
  void NoteTransparency(const Chunk& chunk) {
    bool applies = !seenData_;
    if (header_.colorType == kColorPalette) {
      applies = applies && havePalette_ && chunk.size >= 1 && chunk.size <= picture_->palette.size();
    } else if (header_.colorType == kColorGray) {
      applies = applies && chunk.size == 2;
    } else if (header_.colorType == kColorRgb) {
      applies = applies && chunk.size == 6;
    } else {
      applies = false;
    }
    if (applies) picture_->alphaIgnored = true;
  }

  void NotePhysicalSize(const Chunk& chunk) {
    if (chunk.size == kPhysSize && !seenData_ && chunk.data[8] == kPhysUnitMetre) {
      picture_->pixelsPerMetreX = BigEndian32(chunk.data);
      picture_->pixelsPerMetreY = BigEndian32(chunk.data + 4);
    }
  }

  bool TakeImageData(const Chunk& chunk, std::string* error) {
    if (header_.colorType == kColorPalette && !havePalette_) {
      *error = "no PLTE chunk before the image data";
      return false;
    }
    seenData_ = true;
    if (chunk.size > 0) idat_.push_back({chunk.data, chunk.size});
    return true;
  }

  const std::vector<uint8_t>& file_;
  const int maxSide_;
  PngPicture* picture_;  // takes the palette and the notes
  size_t at_ = sizeof kSignature;
  Header header_;
  bool haveHeader_ = false, havePalette_ = false, seenData_ = false;
  std::vector<std::pair<const uint8_t*, size_t>> idat_;
  std::string damage_;
};

// The tool's reading of the header's colour type, as the libpng back end
// reads it.
void SetKind(const Header& header, PngPicture* picture) {
  switch (header.colorType) {
    case kColorPalette:
      picture->kind = PngPicture::Kind::kPalette;
      break;
    case kColorGray:
    case kColorGrayAlpha:
      picture->kind = PngPicture::Kind::kGray;
      picture->grayBits = header.depth == 1 ? 1 : 8;
      break;
    default:
      picture->kind = PngPicture::Kind::kRgb;
      break;
  }
  if (header.colorType & 4) picture->alphaIgnored = true;  // an alpha channel, dropped
}

}  // namespace

bool ReadPng(InputStream& in, const PngReadLimits& limits, PngPicture* picture,
             std::string* error) {
  *picture = PngPicture();
  std::vector<uint8_t> file;
  if (!ReadWholeStream(in, &file, error)) return false;
  if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0) {
    *error = "not a PNG file";
    return false;
  }
  ChunkReader chunks(file, limits.maxSide, picture);
  if (!chunks.ReadAll(error)) return false;
  const Header& header = chunks.header();
  picture->width = static_cast<int>(header.width);
  picture->height = static_cast<int>(header.height);
  SetKind(header, picture);
  const int samples = picture->kind == PngPicture::Kind::kRgb ? 3 : 1;
  if (limits.admit && !limits.admit(picture->width, picture->height, samples, error)) return false;
  picture->pixels.assign(static_cast<size_t>(header.width) * header.height * samples, 0);

  ImageData data(chunks.TakeImageData());
  if (!data.Start()) {
    *error = "out of memory";
    return false;
  }
  Decoder decoder(header, picture, &in);
  const bool interlaced = header.interlace == kInterlaceAdam7;
  // The first damage in the file's order: in the image data the rows ran
  // out of, else where the walk ended.
  std::string damage;
  int pass = interlaced ? 6 : 0, row = picture->height;
  if (!decoder.Decode(&data, &damage)) {
    if (decoder.end() == DataEnd::kNone || decoder.end() == DataEnd::kNoMemory) {
      *error = damage;  // cancelled, or out of memory
      return false;
    }
    if (decoder.end() == DataEnd::kChunksEnded && !chunks.damage().empty()) damage = chunks.damage();
    pass = decoder.stoppedPass();
    row = decoder.stoppedRow();
  } else {
    damage = chunks.damage();
    if (damage.empty()) return true;
  }
  if (!limits.salvage) {
    *error = damage;
    *picture = PngPicture();
    return false;
  }
  picture->damage.cause = damage;
  SetRowsMadeUp(picture->width, picture->height, interlaced, pass, row, &picture->damage);
  return true;
}

bool ReadPng(const std::string& path, int maxSide, PngPicture* picture, std::string* error) {
  auto in = InputStream::Open(path, NeverInterrupted(), error);
  if (in == nullptr) return false;
  PngReadLimits limits;
  limits.maxSide = maxSide;
  return zlibpng::ReadPng(*in, limits, picture, error);
}

// ------------------------------------------------------------------ writing
namespace {

class ChunkWriter {
 public:
  explicit ChunkWriter(OutputStream* out) : out_(out) {}

  bool Raw(const uint8_t* bytes, size_t size) {
    if (ok_ && size > 0 && !out_->Write(bytes, size, &error_)) ok_ = false;
    return ok_;
  }

  bool Chunk(uint32_t type, const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutBigEndian32(head, static_cast<uint32_t>(size));
    PutBigEndian32(head + 4, type);
    uLong crc = crc32(0, head + 4, 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
    uint8_t tail[4];
    PutBigEndian32(tail, static_cast<uint32_t>(crc));
    return Raw(head, 8) && Raw(data, size) && Raw(tail, 4);
  }

  bool ok() const { return ok_; }
  bool cancelled() const { return out_->cancelled(); }
  const std::string& error() const { return error_; }

 private:
  OutputStream* out_;
  bool ok_ = true;
  std::string error_;  // the stream's, once it failed
};

// Gathers the zlib stream into IDAT chunks of kIdatSize bytes, the last
// one shorter.
class IdatWriter {
 public:
  static constexpr size_t kIdatSize = 65536;

  explicit IdatWriter(ChunkWriter* chunks) : chunks_(chunks) { buffer_.reserve(kIdatSize); }

  bool Put(const uint8_t* bytes, size_t size) {
    while (size > 0) {
      const size_t taken = std::min(size, kIdatSize - buffer_.size());
      buffer_.insert(buffer_.end(), bytes, bytes + taken);
      bytes += taken;
      size -= taken;
      if (buffer_.size() == kIdatSize && !Flush()) return false;
    }
    return true;
  }

  bool Flush() {
    if (buffer_.empty()) return true;
    const bool written = chunks_->Chunk(kIdat, buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }

 private:
  ChunkWriter* chunks_;
  std::vector<uint8_t> buffer_;
};

// Smallest palette depth whose index range covers `entries`.
int PaletteBitDepth(size_t entries) {
  if (entries <= 2) return 1;
  if (entries <= 4) return 2;
  if (entries <= 16) return 4;
  return 8;
}

// `filter` applied to `row` (against the row above, `up`) into out.
void ApplyFilter(uint8_t filter, const uint8_t* row, const uint8_t* up, size_t size,
                 size_t pixelBytes, uint8_t* out) {
  for (size_t i = 0; i < size; ++i) {
    const int left = i >= pixelBytes ? row[i - pixelBytes] : 0;
    const int upLeft = i >= pixelBytes ? up[i - pixelBytes] : 0;
    int predicted = 0;
    switch (filter) {
      case kFilterSub: predicted = left; break;
      case kFilterUp: predicted = up[i]; break;
      case kFilterAverage: predicted = (left + up[i]) >> 1; break;
      case kFilterPaeth: predicted = Paeth(left, up[i], upLeft); break;
      default: break;
    }
    out[i] = static_cast<uint8_t>(row[i] - predicted);
  }
}

// Sum of the filtered bytes read as signed: the usual guess at which filter
// compresses a row best.
uint64_t FilterCost(const uint8_t* filtered, size_t size) {
  uint64_t cost = 0;
  for (size_t i = 0; i < size; ++i) cost += static_cast<uint64_t>(std::abs(static_cast<int8_t>(filtered[i])));
  return cost;
}

// Row y of the picture as the image data has it: its filter byte, then
// its samples packed to `depth` bits. Gray rows get the filter that looks
// cheapest against the row above; the others none (PngDeflateLevel).
void FilteredRow(const PngPicture& picture, int depth, int channels, int y, uint8_t* out) {
  const size_t rowBytes = RowBytes(static_cast<uint32_t>(picture.width), channels, depth);
  const size_t samplesPerRow = static_cast<size_t>(picture.width) * channels;
  const uint8_t* source = &picture.pixels[y * samplesPerRow];
  uint8_t* row = out + 1;
  out[0] = kFilterNone;
  if (depth == 8) {
    std::memcpy(row, source, rowBytes);
  } else {
    std::fill(row, row + rowBytes, 0);
    for (size_t i = 0; i < samplesPerRow; ++i) {
      const size_t bit = i * depth;
      row[bit / 8] |= static_cast<uint8_t>((source[i] & ((1 << depth) - 1)) << (8 - depth - bit % 8));
    }
  }
  if (depth != 8 || picture.kind != PngPicture::Kind::kGray) return;
  // 8-bit gray rows are the picture's own bytes: the row above is read in
  // place, and the first row has zeros above it.
  const std::vector<uint8_t> zeros(y > 0 ? 0 : rowBytes, 0);
  const uint8_t* previous = y > 0 ? source - samplesPerRow : zeros.data();
  std::vector<uint8_t> trial(rowBytes);
  uint64_t bestCost = FilterCost(source, rowBytes);
  for (uint8_t filter = kFilterSub; filter < kFilterCount; ++filter) {
    ApplyFilter(filter, source, previous, rowBytes, channels, trial.data());
    const uint64_t cost = FilterCost(trial.data(), rowBytes);
    if (cost < bestCost) {
      bestCost = cost;
      out[0] = filter;
      std::memcpy(row, trial.data(), rowBytes);
    }
  }
}

// Large pictures are deflated in strips on several threads (png_deflate.h),
// small ones as one stream on this one. Either way the interrupt flag is
// looked at once per row.
bool WriteImage(ChunkWriter* chunks, const PngPicture& picture, int depth, int channels) {
  FilteredRows rows;
  rows.rows = picture.height;
  rows.rowBytes = RowBytes(static_cast<uint32_t>(picture.width), channels, depth) + 1;
  rows.row = [&picture, depth, channels](int y, uint8_t* out) { FilteredRow(picture, depth, channels, y, out); };
  DeflateSettings settings;
  settings.level = PngDeflateLevel(picture);
  const DeflateThreads threads(static_cast<size_t>(rows.rows) * rows.rowBytes, settings.stripBytes);
  settings.threads = threads.count();
  IdatWriter idat(chunks);
  const DeflateOutcome outcome = DeflateRows(
      rows, settings, [chunks] { return chunks->cancelled(); },
      [&idat](const uint8_t* bytes, size_t size) { return idat.Put(bytes, size); });
  return outcome == DeflateOutcome::kDone && idat.Flush();
}

// Palette pictures need a palette of 1 to 256 entries; every picture needs
// its width x height pixels.
bool Writable(const PngPicture& picture) {
  const size_t samples = picture.kind == PngPicture::Kind::kRgb ? 3 : 1;
  return picture.width > 0 && picture.height > 0 &&
         picture.pixels.size() == samples * picture.width * picture.height &&
         (picture.kind != PngPicture::Kind::kPalette ||
          (!picture.palette.empty() && picture.palette.size() <= 256));
}

}  // namespace

bool WritePng(OutputStream& out, const PngPicture& picture, std::string* error) {
  if (!Writable(picture)) {
    *error = "no image to write";
    return false;
  }
  int depth = 8, channels = 1;
  uint8_t colorType = kColorGray;
  switch (picture.kind) {
    case PngPicture::Kind::kPalette:
      colorType = kColorPalette;
      depth = PaletteBitDepth(picture.palette.size());
      break;
    case PngPicture::Kind::kGray:
      depth = picture.grayBits == 1 ? 1 : 8;
      break;
    case PngPicture::Kind::kRgb:
      colorType = kColorRgb;
      channels = 3;
      break;
  }
  ChunkWriter chunks(&out);
  chunks.Raw(kSignature, sizeof kSignature);
  uint8_t header[kIhdrSize] = {};
  PutBigEndian32(header, static_cast<uint32_t>(picture.width));
  PutBigEndian32(header + 4, static_cast<uint32_t>(picture.height));
  header[8] = static_cast<uint8_t>(depth);
  header[9] = colorType;
  chunks.Chunk(kIhdr, header, sizeof header);
  if (colorType == kColorPalette) {
    std::vector<uint8_t> table;
    for (const auto& entry : picture.palette) table.insert(table.end(), entry.begin(), entry.end());
    chunks.Chunk(kPlte, table.data(), table.size());
  }
  if (picture.pixelsPerMetreX != 0 && picture.pixelsPerMetreY != 0) {
    uint8_t phys[kPhysSize];
    PutBigEndian32(phys, picture.pixelsPerMetreX);
    PutBigEndian32(phys + 4, picture.pixelsPerMetreY);
    phys[8] = kPhysUnitMetre;
    chunks.Chunk(kPhys, phys, sizeof phys);
  }
  const bool written = chunks.ok() && WriteImage(&chunks, picture, depth, channels) &&
                       chunks.Chunk(kIend, nullptr, 0);
  if (!written) {
    // The stream's failure, an interrupt, or else zlib, which fails only
    // for want of memory.
    *error = !chunks.error().empty() ? chunks.error()
             : chunks.cancelled()    ? std::string("cancelled")
                                     : std::string("out of memory");
    return false;
  }
  // A full disk often shows only when the last buffer is written.
  return out.Finish(error);
}

bool WritePng(const std::string& path, const PngPicture& picture, std::string* error) {
  if (!Writable(picture)) {
    *error = "no image to write";
    return false;
  }
  auto out = OutputStream::Open(path, true, NeverInterrupted(), error);
  return out != nullptr && zlibpng::WritePng(*out, picture, error);
}

}  // namespace zerov::cli::zlibpng
