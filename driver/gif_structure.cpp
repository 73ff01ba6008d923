#include "gif_structure.h"

#include <algorithm>
#include <cstring>
#include <climits>
#include <functional>

#include "driver.h"

namespace zerov::driver {
namespace {

// The bytes of the GIF format that the walk tells apart. The host reads the
// format on its own terms: nothing here comes from the module's code.
constexpr uint8_t kStrayTerminator = 0x00;
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageIntroducer = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kTableFlag = 0x80;  // global (screen) or local (image) table present
constexpr uint8_t kTableSizeMask = 0x07;  // the table holds 2^(field + 1) entries
constexpr uint8_t kColorResolutionMask = 0x70;  // the screen's bits per primary, less one
constexpr int kColorResolutionShift = 4;
constexpr int kSignatureSize = 6;
constexpr int kColorEntryBytes = 3;
constexpr int kScreenEnd = kSignatureSize + 7;   // the signature and the screen descriptor
constexpr int kImageDescriptorBytes = 10;        // introducer, four words, flags
constexpr int kLargestSide = 32767;              // rows and columns travel as 16-bit values
constexpr int kLargestCodeSize = 11;             // the module refuses larger LZW code sizes
constexpr int kLzwTableSize = 4096;
constexpr int kLzwLargestWidth = 12;

using ReadAtFn = std::function<int64_t(int64_t offset, uint8_t* dest, int64_t count)>;

// Sequential reads through a window of the file. A read that comes up short
// says why: the file ended, or the system refused.
class Cursor {
 public:
  Cursor(ReadAtFn readAt, int64_t size, const std::atomic<bool>* stop)
      : readAt_(std::move(readAt)), size_(size), stop_(stop) {}

  int64_t position() const { return position_; }
  int64_t size() const { return size_; }
  bool failed() const { return failed_; }
  bool stopped() const { return stopped_; }

  bool Byte(uint8_t* value) { return Bytes(value, 1); }

  bool Word(uint16_t* value) {
    uint8_t two[2];
    if (!Bytes(two, 2)) return false;
    *value = static_cast<uint16_t>(two[0] | (two[1] << 8));
    return true;
  }

  bool Bytes(uint8_t* dest, int64_t count) {
    while (count > 0) {
      if (position_ < windowStart_ || position_ >= windowStart_ + windowFill_) {
        if (!Refill()) return false;
      }
      const int64_t offset = position_ - windowStart_;
      const int64_t take = std::min(count, windowFill_ - offset);
      std::memcpy(dest, window_.data() + offset, static_cast<size_t>(take));
      dest += take;
      count -= take;
      position_ += take;
    }
    return true;
  }

  // Moves past `count` bytes; false (and the position left at the end of the
  // file) when fewer remain.
  bool Skip(int64_t count) {
    if (count > size_ - position_) {
      position_ = size_;
      return false;
    }
    position_ += count;
    return true;
  }

 private:
  bool Refill() {
    if (position_ >= size_) return false;
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      stopped_ = true;
      return false;
    }
    windowStart_ = position_;
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(window_.size()), size_ - position_);
    windowFill_ = readAt_(position_, window_.data(), want);
    if (windowFill_ <= 0) {
      windowFill_ = 0;
      failed_ = true;
      return false;
    }
    return true;
  }

  ReadAtFn readAt_;
  int64_t size_;
  const std::atomic<bool>* stop_;
  bool stopped_ = false;
  int64_t position_ = 0;
  std::vector<uint8_t> window_ = std::vector<uint8_t>(65536);
  int64_t windowStart_ = 0;
  int64_t windowFill_ = 0;
  bool failed_ = false;
};

// The inventory's rule: an image reaching past the screen is taken as
// starting at its edge, and the screen grows to the image's own size. True
// when the image then leaves part of the canvas uncovered (a backdrop).
bool GrowCanvasFor(const GifImageDeclared& image, uint32_t* width, uint32_t* height) {
  int64_t left = image.left, top = image.top;
  if (left + image.width > *width) {
    left = 0;
    *width = std::max<uint32_t>(*width, image.width);
  }
  if (top + image.height > *height) {
    top = 0;
    *height = std::max<uint32_t>(*height, image.height);
  }
  return left != 0 || top != 0 || *width > image.width || *height > image.height;
}

class Walk {
 public:
  Walk(Cursor& cursor, GifStructure& gif) : in_(cursor), gif_(gif) {}

  void Run() {
    gif_.fileSize = in_.size();
    if (!Header()) return;
    if (!Screen()) return;
    for (;;) {
      const int64_t at = in_.position();
      uint8_t introducer = 0;
      if (!in_.Byte(&introducer)) {
        Stop(GifPart::kBetweenBlocks, -1);
        return;
      }
      switch (introducer) {
        case kStrayTerminator:
          break;
        case kExtensionIntroducer:
          if (!Extension(at)) return;
          break;
        case kImageIntroducer:
          if (!Image(at)) return;
          break;
        case kTrailer:
          gif_.end = GifWalkEnd::kTrailer;
          gif_.endOffset = at;
          Finish();
          return;
        default:
          gif_.end = GifWalkEnd::kUnknownBlock;
          gif_.endOffset = at;
          gif_.endByte = introducer;
          Finish();
          return;
      }
    }
  }

 private:
  // The file ended (or a read failed) inside `part`, whose block starts at
  // `blockOffset`.
  bool Stop(GifPart part, int64_t blockOffset) {
    gif_.end = in_.stopped()  ? GifWalkEnd::kStopped
               : in_.failed() ? GifWalkEnd::kReadFails
                              : GifWalkEnd::kFileEnds;
    gif_.endOffset = in_.position();
    gif_.endPart = part;
    gif_.endBlockOffset = blockOffset;
    Finish();
    return false;
  }

  bool Header() {
    uint8_t signature[kSignatureSize] = {};
    const int64_t have = std::min<int64_t>(kSignatureSize, in_.size());
    if (have > 0 && !in_.Bytes(signature, have)) {
      gif_.end = in_.stopped() ? GifWalkEnd::kStopped : GifWalkEnd::kReadFails;
      return false;
    }
    gif_.signature.assign(reinterpret_cast<const char*>(signature), static_cast<size_t>(have));
    if (!IsGifSignature(signature, static_cast<size_t>(have))) {
      gif_.end = GifWalkEnd::kNotGif;
      gif_.endOffset = 0;
      return false;
    }
    return true;
  }

  bool Screen() {
    const int64_t at = in_.position();
    if (!in_.Word(&gif_.screenWidth) || !in_.Word(&gif_.screenHeight) ||
        !in_.Byte(&gif_.screenFlags) || !in_.Byte(&gif_.backgroundIndex) ||
        !in_.Byte(&gif_.aspectByte)) {
      return Stop(GifPart::kScreen, at);
    }
    gif_.haveScreen = true;
    gif_.canvasWidth = gif_.screenWidth;
    gif_.canvasHeight = gif_.screenHeight;
    if (gif_.screenFlags & kTableFlag) {
      gif_.globalTableEntries = 2 << (gif_.screenFlags & kTableSizeMask);
      gif_.globalTableOffset = in_.position();
      if (!in_.Skip(int64_t{kColorEntryBytes} * gif_.globalTableEntries)) {
        return Stop(GifPart::kGlobalTable, gif_.globalTableOffset);
      }
    }
    return true;
  }

  // Passes over data sub-blocks up to their terminator; the payload bytes
  // passed over go to *payload. False when the file ends first.
  bool SubBlocks(int64_t* payload) {
    for (;;) {
      uint8_t length = 0;
      if (!in_.Byte(&length)) return false;
      if (length == 0) return true;
      if (!in_.Skip(length)) return false;
      *payload += length;
    }
  }

  bool Extension(int64_t at) {
    ++gif_.extensionCount;
    uint8_t label = 0;
    int64_t payload = 0;
    if (!in_.Byte(&label) || !SubBlocks(&payload)) return Stop(GifPart::kExtension, at);
    return true;
  }

  bool Image(int64_t at) {
    GifImageDeclared image;
    image.offset = at;
    if (!in_.Word(&image.left) || !in_.Word(&image.top) || !in_.Word(&image.width) ||
        !in_.Word(&image.height) || !in_.Byte(&image.flags)) {
      return Stop(GifPart::kImageDescriptor, at);
    }
    ++gif_.imageCount;
    gif_.declaredPixels += int64_t{image.width} * image.height;
    if (image.interlaced()) ++gif_.interlacedCount;
    GrowCanvas(image);
    if (image.flags & kTableFlag) {
      ++gif_.localTableCount;
      image.localTableEntries = 2 << (image.flags & kTableSizeMask);
      if (gif_.localTableCount > 1 || gif_.globalTableEntries > 0) gif_.expandToRgb = true;
    }
    const bool kept = gif_.images.size() < kImagesKept;
    if (kept) gif_.images.push_back(image);
    GifImageDeclared& entry = kept ? gif_.images.back() : image;
    if (!in_.Skip(int64_t{kColorEntryBytes} * entry.localTableEntries)) {
      return Stop(GifPart::kLocalTable, at);
    }
    uint8_t codeSize = 0;
    if (!in_.Byte(&codeSize)) return Stop(GifPart::kImageData, at);
    entry.codeSize = codeSize;
    if (!SubBlocks(&entry.dataBytes)) return Stop(GifPart::kImageData, at);
    entry.complete = true;
    return true;
  }

  void GrowCanvas(const GifImageDeclared& image) {
    if (GrowCanvasFor(image, &gif_.canvasWidth, &gif_.canvasHeight)) gif_.needsBackdrop = true;
    gif_.totalRows += image.height;
  }

  void Finish() {
    if (gif_.needsBackdrop) gif_.totalRows += gif_.canvasHeight;
  }

  Cursor& in_;
  GifStructure& gif_;
};

// Counts the pixels an image's codes give, by the GIF rules, keeping only
// the length of each table entry: enough to say how much of an image a file
// cut short still holds.
class PixelCount {
 public:
  explicit PixelCount(Cursor& cursor) : in_(cursor) {}

  int64_t Run(int codeSize, int64_t pixels) {
    if (codeSize > kLargestCodeSize) return 0;
    const int clear = 1 << codeSize;
    const int end = clear + 1;
    std::vector<uint16_t> lengths(kLzwTableSize, 1);
    int next = clear + 2;
    int width = codeSize + 1;
    int previous = -1;
    int64_t out = 0;
    int code = 0;
    while (out < pixels && Code(width, &code)) {
      if (code == clear) {
        next = clear + 2;
        width = codeSize + 1;
        previous = -1;
        continue;
      }
      if (code == end) break;
      int length = 0;
      if (code < clear) {
        length = 1;
      } else if (code < next && code > end) {
        length = lengths[code];
      } else if (code == next && previous >= 0) {
        length = lengths[previous] + 1;
      } else {
        break;  // a bad code: the module gives index 0 from here on
      }
      if (previous >= 0 && next < kLzwTableSize) {
        lengths[next] = static_cast<uint16_t>(lengths[previous] + 1);
        ++next;
      }
      // Also after the first code of a run, as the module widens for code
      // sizes 0 and 1, whose first free code is already a power of two.
      if (next == (1 << width) && width < kLzwLargestWidth) ++width;
      out += length;
      previous = code;
    }
    return std::min(out, pixels);
  }

 private:
  // The next code of `width` bits; false once the data sub-blocks or the
  // file end before it is whole.
  bool Code(int width, int* code) {
    while (bitCount_ < width) {
      uint8_t byte = 0;
      if (!DataByte(&byte)) return false;
      bits_ |= uint32_t{byte} << bitCount_;
      bitCount_ += 8;
    }
    *code = static_cast<int>(bits_ & ((1u << width) - 1));
    bits_ >>= width;
    bitCount_ -= width;
    return true;
  }

  bool DataByte(uint8_t* byte) {
    while (blockLeft_ == 0) {
      uint8_t length = 0;
      if (ended_ || !in_.Byte(&length) || length == 0) {
        ended_ = true;
        return false;
      }
      blockLeft_ = length;
    }
    if (!in_.Byte(byte)) {
      ended_ = true;
      return false;
    }
    --blockLeft_;
    return true;
  }

  Cursor& in_;
  uint32_t bits_ = 0;
  int bitCount_ = 0;
  int blockLeft_ = 0;
  bool ended_ = false;
};

std::vector<int64_t> CountWith(ReadAtFn readAt, int64_t size,
                               const std::vector<GifImageDeclared>& images, size_t count,
                               const std::atomic<bool>* stop) {
  std::vector<int64_t> pixels;
  if (size < 0) return std::vector<int64_t>(count, -1);
  // One pass in file order; a count that stopped early leaves the cursor
  // before the next image, so it only ever moves on.
  Cursor cursor(std::move(readAt), size, stop);
  for (size_t i = 0; i < count && i < images.size(); ++i) {
    const GifImageDeclared& image = images[i];
    // The code size byte is known already; the data follows it.
    const int64_t data = image.offset + kImageDescriptorBytes +
                         int64_t{kColorEntryBytes} * image.localTableEntries + 1;
    if (image.codeSize < 0 || data < cursor.position() || !cursor.Skip(data - cursor.position())) {
      pixels.push_back(0);
      continue;
    }
    const int64_t given = PixelCount(cursor).Run(image.codeSize, int64_t{image.width} * image.height);
    pixels.push_back(cursor.failed() || cursor.stopped() ? -1 : given);
  }
  return pixels;
}

ReadAtFn ReadFromBytes(const uint8_t* bytes, size_t size) {
  return [bytes, size](int64_t offset, uint8_t* dest, int64_t count) {
    const int64_t left = static_cast<int64_t>(size) - offset;
    const int64_t take = std::max<int64_t>(0, std::min(count, left));
    if (take > 0) std::memcpy(dest, bytes + offset, static_cast<size_t>(take));
    return take;
  };
}

ReadAtFn ReadFromFile(const FileRef& file) {
  return [&file](int64_t offset, uint8_t* dest, int64_t count) {
    return file.ReadAt(offset, dest, count);
  };
}

// Whether the module's image search stops at `image` (its inventory refuses
// the whole file for it): an edge past the host's extent, or a code size
// its string table cannot hold.
bool SearchRefuses(const GifImageDeclared& image) {
  return int64_t{image.left} + image.width > kLargestSide ||
         int64_t{image.top} + image.height > kLargestSide || image.codeSize > kLargestCodeSize;
}

GifStructure WalkWith(ReadAtFn readAt, int64_t size, const std::atomic<bool>* stop) {
  GifStructure gif;
  if (size < 0) {
    gif.end = GifWalkEnd::kReadFails;
    return gif;
  }
  Cursor cursor(std::move(readAt), size, stop);
  Walk(cursor, gif).Run();
  return gif;
}

}  // namespace

bool IsGifSignature(const uint8_t* bytes, size_t size) {
  return size >= static_cast<size_t>(kSignatureSize) && std::memcmp(bytes, "GIF8", 4) == 0 &&
         (bytes[4] == '7' || bytes[4] == '9') && bytes[5] == 'a';
}

GifStructure WalkGif(const FileRef& file, const std::atomic<bool>* stop) {
  return WalkWith(ReadFromFile(file), file.Size(), stop);
}

GifStructure WalkGifBytes(const uint8_t* bytes, size_t size) {
  return WalkWith(ReadFromBytes(bytes, size), static_cast<int64_t>(size), nullptr);
}

GifSalvagePlan PlanSalvage(const GifStructure& gif) {
  GifSalvagePlan plan;
  const bool walked = gif.end == GifWalkEnd::kTrailer || gif.end == GifWalkEnd::kFileEnds ||
                      gif.end == GifWalkEnd::kUnknownBlock;
  if (!walked || !gif.haveScreen || gif.screenWidth > kLargestSide ||
      gif.screenHeight > kLargestSide || gif.imageCount != static_cast<int64_t>(gif.images.size())) {
    return plan;
  }
  // The images the search delivers, and the one it stops at, whose local
  // table it has read by then unless it refused the image for its edges.
  size_t delivered = 0;
  while (delivered < gif.images.size() && gif.images[delivered].codeSize >= 0 &&
         !SearchRefuses(gif.images[delivered])) {
    ++delivered;
  }
  size_t tablesRead = delivered;
  if (delivered < gif.images.size()) {
    const GifImageDeclared& stopper = gif.images[delivered];
    const bool edgesRefused = int64_t{stopper.left} + stopper.width > kLargestSide ||
                              int64_t{stopper.top} + stopper.height > kLargestSide;
    if (!edgesRefused) ++tablesRead;
  }
  for (const GifImageDeclared& image : gif.images) plan.rowsDeclared += image.height;
  if (gif.images.empty()) return plan;

  const bool globalTable = (gif.screenFlags & kTableFlag) != 0;
  DocInfo& info = plan.info;
  uint32_t width = gif.screenWidth, height = gif.screenHeight;
  int64_t rows = 0;
  int localTables = 0;
  for (size_t i = 0; i < tablesRead; ++i) {
    const GifImageDeclared& image = gif.images[i];
    if (image.localTableEntries > 0 && (++localTables > 1 || globalTable)) info.expandToRgb = 1;
    if (i >= delivered) continue;
    if (GrowCanvasFor(image, &width, &height)) info.needsBackdrop = 1;
    rows += image.height;
  }
  // Without an image to deliver, the canvas is the backdrop alone: it is
  // what a later cut of the same file shows over the rows it cannot decode.
  if (delivered == 0) info.needsBackdrop = 1;
  if (width == 0 || height == 0) return plan;
  info.screenWidth = static_cast<uint16_t>(width);
  info.screenHeight = static_cast<uint16_t>(height);
  info.hasGlobalTable = globalTable ? 1 : 0;
  info.colorResolution = static_cast<int16_t>(((gif.screenFlags & kColorResolutionMask) >> kColorResolutionShift) + 1);
  info.globalTableBits = static_cast<int16_t>((gif.screenFlags & kTableSizeMask) + 1);
  info.backgroundIndex = gif.backgroundIndex;
  info.aspectByte = gif.aspectByte;
  info.totalRows =
      static_cast<int32_t>(std::min<int64_t>(rows + (info.needsBackdrop ? height : 0), INT32_MAX));
  info.fileSize = static_cast<int32_t>(std::min<int64_t>(gif.fileSize, INT32_MAX));
  info.globalTableOffset = globalTable ? static_cast<int32_t>(gif.globalTableOffset) : 0;
  info.firstBlockOffset = kScreenEnd + kColorEntryBytes * gif.globalTableEntries;
  plan.imagesDelivered = delivered;
  plan.usable = true;
  return plan;
}

std::vector<int64_t> DecodablePixels(const FileRef& file,
                                     const std::vector<GifImageDeclared>& images, size_t count,
                                     const std::atomic<bool>* stop) {
  return CountWith(ReadFromFile(file), file.Size(), images, count, stop);
}

std::vector<int64_t> DecodablePixelsInBytes(const uint8_t* bytes, size_t size,
                                            const std::vector<GifImageDeclared>& images,
                                            size_t count) {
  return CountWith(ReadFromBytes(bytes, size), static_cast<int64_t>(size), images, count, nullptr);
}

}  // namespace zerov::driver
