#include "gif_structure.h"

#include <algorithm>
#include <cstring>
#include <climits>
#include <functional>

#include "driver.h"
#include "host/read_rules.h"

namespace zerov::driver {
namespace {

// The extensions the walk tells apart, and the fields of a graphic control,
// beside the stream's vocabulary in host/gif_blocks.h.
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr int kControlBytes = 4;             // packed byte, delay word, transparent index
constexpr uint8_t kControlTransparent = 0x01;
constexpr uint8_t kControlUserInput = 0x02;
constexpr int kControlDisposalShift = 2;
constexpr uint8_t kControlDisposalMask = 0x07;
constexpr uint8_t kLoopSubBlockId = 1;       // the sub-block after the identifier that holds the count
constexpr int kScreenEnd = kSignatureSize + kScreenDescriptorSize;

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

  bool Byte(uint8_t* value) {
    // Most bytes come from the window already read: no call, no copy loop.
    const int64_t offset = position_ - windowStart_;
    if (offset >= 0 && offset < windowFill_) {
      *value = window_[static_cast<size_t>(offset)];
      ++position_;
      return true;
    }
    return Bytes(value, 1);
  }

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

// The canvas rule of host/read_rules.h for one image the walk found, on a
// canvas of *width x *height. True when a backdrop is needed.
bool ApplyCanvasRule(const GifImageDeclared& image, uint32_t* width, uint32_t* height) {
  int32_t grownWidth = static_cast<int32_t>(*width), grownHeight = static_cast<int32_t>(*height);
  const bool backdrop =
      GrowCanvasFor(image.left, image.top, image.width, image.height, &grownWidth, &grownHeight);
  *width = static_cast<uint32_t>(grownWidth);
  *height = static_cast<uint32_t>(grownHeight);
  return backdrop;
}

// Whether the module's read refuses `image` for its edges: past what the
// host block carries.
bool BeyondHostExtent(const GifImageDeclared& image) {
  return !FitsHostExtent(image.left, image.top, image.width, image.height);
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
        case kBlockTerminator:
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
    if (have < kSignatureSize || !IsGifSignature(signature)) {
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
    if (gif_.screenFlags & kGlobalTableFlag) {
      gif_.globalTableEntries = 2 << (gif_.screenFlags & kTableSizeMask);
      gif_.globalTableOffset = in_.position();
      if (!Table(gif_.globalTableEntries, gif_.globalFirstColour)) {
        return Stop(GifPart::kGlobalTable, gif_.globalTableOffset);
      }
    }
    return true;
  }

  // Passes over a colour table, keeping its first entry.
  bool Table(int entries, uint8_t* firstColour) {
    return in_.Bytes(firstColour, kColorEntryBytes) &&
           in_.Skip(int64_t{kColorEntryBytes} * (entries - 1));
  }

  // Passes over data sub-blocks up to their terminator; the payload bytes
  // passed over go to *payload, and of them the first `keep` to *kept, one
  // string per sub-block. False when the file ends first.
  bool SubBlocks(int64_t* payload, std::vector<std::string>* kept = nullptr, size_t keep = 0) {
    size_t held = 0;
    for (;;) {
      uint8_t length = 0;
      if (!in_.Byte(&length)) return false;
      if (length == 0) return true;
      const size_t take = std::min<size_t>(length, keep - held);
      if (take > 0) {
        std::string bytes(take, '\0');
        if (!in_.Bytes(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<int64_t>(take))) return false;
        kept->push_back(std::move(bytes));
        held += take;
      }
      if (!in_.Skip(length - static_cast<int64_t>(take))) return false;
      *payload += length;
    }
  }

  bool Extension(int64_t at) {
    ++gif_.extensionCount;
    uint8_t label = 0;
    int64_t payload = 0;
    std::vector<std::string> kept;
    if (!in_.Byte(&label)) return Stop(GifPart::kExtension, at);
    // A comment's text, or the two leading sub-blocks that say what the
    // extension holds: a control's fields, an application's identifier and
    // loop count.
    const size_t keep = label == kCommentLabel ? kCommentBytesKept : 2 * 255;
    if (!SubBlocks(&payload, &kept, keep)) return Stop(GifPart::kExtension, at);
    switch (label) {
      case kControlLabel:
        Control(at, kept);
        break;
      case kCommentLabel:
        Comment(at, payload, kept);
        break;
      case kPlainTextLabel:
        // A graphic block too, yet viewers and gifsicle draw no text and
        // give a control before it to the next image; so does the walk.
        ++gif_.plainTextCount;
        break;
      case kApplicationLabel:
        Application(at, kept);
        break;
      default:
        ++gif_.unknownExtensionCount;
        if (gif_.unknownExtensions.size() < kExtensionsKept) {
          gif_.unknownExtensions.push_back({at, label, std::string()});
        }
        break;
    }
    return true;
  }

  // A control applies to the next image; one whose first sub-block is too
  // short to hold its fields is counted, not applied.
  void Control(int64_t at, const std::vector<std::string>& kept) {
    ++gif_.controlCount;
    if (kept.empty() || kept[0].size() < static_cast<size_t>(kControlBytes)) return;
    const auto* fields = reinterpret_cast<const uint8_t*>(kept[0].data());
    pending_.offset = at;
    pending_.disposal = static_cast<uint8_t>((fields[0] >> kControlDisposalShift) & kControlDisposalMask);
    pending_.userInput = (fields[0] & kControlUserInput) != 0;
    pending_.delay = static_cast<uint16_t>(fields[1] | (fields[2] << 8));
    pending_.transparentIndex = (fields[0] & kControlTransparent) != 0 ? fields[3] : -1;
  }

  void Comment(int64_t at, int64_t payload, const std::vector<std::string>& kept) {
    ++gif_.commentCount;
    if (gif_.comments.size() >= kCommentsKept) return;
    GifComment comment;
    comment.offset = at;
    comment.bytes = payload;
    for (const std::string& bytes : kept) comment.text += bytes;
    gif_.comments.push_back(std::move(comment));
  }

  void Application(int64_t at, const std::vector<std::string>& kept) {
    ++gif_.applicationCount;
    const std::string identifier = kept.empty() ? std::string() : kept[0];
    if (gif_.applications.size() < kExtensionsKept) {
      gif_.applications.push_back({at, kApplicationLabel, identifier});
    }
    const bool loops = identifier == "NETSCAPE2.0" || identifier == "ANIMEXTS1.0";
    if (!loops || kept.size() < 2 || kept[1].size() < 3 ||
        static_cast<uint8_t>(kept[1][0]) != kLoopSubBlockId) {
      return;
    }
    const auto* count = reinterpret_cast<const uint8_t*>(kept[1].data()) + 1;
    gif_.loopCount = count[0] | (count[1] << 8);
    gif_.loopOffset = at;
    gif_.loopExtension = identifier;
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
    image.control = pending_;
    pending_ = GifControl();
    if (image.control.transparentIndex >= 0) ++gif_.transparentCount;
    gif_.delayTotal += image.control.delay;
    GrowCanvas(image);
    if (image.flags & kLocalTableFlag) {
      ++gif_.localTableCount;
      image.localTableEntries = 2 << (image.flags & kTableSizeMask);
      if (DeliversRgb(gif_.localTableCount, gif_.globalTableEntries > 0)) gif_.expandToRgb = true;
    }
    const bool kept = gif_.images.size() < kImagesKept;
    if (kept) gif_.images.push_back(image);
    GifImageDeclared& entry = kept ? gif_.images.back() : image;
    if (entry.localTableEntries > 0 && !Table(entry.localTableEntries, entry.localFirstColour)) {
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
    if (ApplyCanvasRule(image, &gif_.canvasWidth, &gif_.canvasHeight)) gif_.needsBackdrop = true;
    gif_.totalRows += image.height;
  }

  void Finish() {
    if (gif_.needsBackdrop) gif_.totalRows += gif_.canvasHeight;
  }

  Cursor& in_;
  GifStructure& gif_;
  GifControl pending_;  // the last control met since the last graphic block
};

// Counts the pixels an image's codes give, by the GIF rules, keeping only
// the length of each table entry: enough to say how much of an image a file
// holds, at a fraction of a decode's cost (no pixel is written). The data
// comes in pieces of any size, the sub-blocks' payloads joined.
class PixelCount {
 public:
  PixelCount(int codeSize, int64_t pixels)
      : codeSize_(codeSize), clear_(1 << codeSize), pixels_(pixels) {
    codes_.end = CodesEnd::kComplete;
    if (codeSize > kLzwMaxRootBits) {
      codes_.end = CodesEnd::kBadCode;
      done_ = true;
      return;
    }
    std::fill(lengths_, lengths_ + clear_, uint16_t{1});
    Reset();
    done_ = pixels_ <= 0;
  }

  bool done() const { return done_; }

  // Takes the next `size` bytes of the data; false once the count is over.
  bool Feed(const uint8_t* data, size_t size) {
    const int end = clear_ + 1;
    size_t at = 0;
    while (!done_) {
      if (bitCount_ < width_) {
        if (at + 8 <= size) {
          uint64_t word;
          std::memcpy(&word, data + at, 8);
          bits_ |= word << bitCount_;
          at += static_cast<size_t>((63 - bitCount_) >> 3);
          bitCount_ |= 56;
          bits_ &= (uint64_t{1} << bitCount_) - 1;
        } else {
          while (bitCount_ <= 56 && at < size) {
            bits_ |= uint64_t{data[at++]} << bitCount_;
            bitCount_ += 8;
          }
          if (bitCount_ < width_) return true;  // the code goes on in the next piece
        }
      }
      const int code = static_cast<int>(bits_ & ((1u << width_) - 1));
      bits_ >>= width_;
      bitCount_ -= width_;
      int length = 1;
      if (code >= clear_ && code <= end) {
        if (code == end) {
          Finish(CodesEnd::kEndCode);
          break;
        }
        Reset();
        continue;
      }
      if (code > next_ || (previous_ < 0 && code >= clear_)) {
        Finish(CodesEnd::kBadCode);  // the module gives index 0 from here on
        break;
      }
      if (previous_ >= 0) {
        // The entry this code makes: its own string when it is the one made
        // now, so it is stored before the code's length is taken.
        lengths_[next_] = static_cast<uint16_t>(lengths_[previous_] + 1);
        length = lengths_[code];
        if (next_ < kLzwTableSize) ++next_;
      }
      // Also after the first code of a run, as the module widens for code
      // sizes 0 and 1, whose first free code is already a power of two.
      if (next_ == (1 << width_) && width_ < kLzwMaxCodeWidth) ++width_;
      out_ += length;
      previous_ = code;
      if (out_ >= pixels_) Finish(CodesEnd::kComplete);
    }
    return false;
  }

  // The count, after the data ended (when it was not over by then).
  ImageCodes Result() {
    if (!done_) Finish(CodesEnd::kDataEnds);
    return codes_;
  }

 private:
  void Reset() {
    next_ = clear_ + 2;
    width_ = codeSize_ + 1;
    previous_ = -1;
  }

  void Finish(CodesEnd end) {
    codes_.end = end;
    codes_.pixels = std::min(out_, pixels_);
    done_ = true;
  }

  const int codeSize_;
  const int clear_;
  const int64_t pixels_;
  // One past the table, for the entry a full table no longer makes.
  uint16_t lengths_[kLzwTableSize + 1] = {};
  int next_ = 0;
  int width_ = 0;
  int previous_ = -1;
  int64_t out_ = 0;
  uint64_t bits_ = 0;  // bitCount_ bits of the data not yet taken, the rest 0
  int bitCount_ = 0;
  bool done_ = false;
  ImageCodes codes_;
};

// Counts the image whose data sub-blocks start at the cursor; leaves the
// cursor after the last sub-block it read.
ImageCodes CountImage(Cursor& in, int codeSize, int64_t pixels) {
  PixelCount count(codeSize, pixels);
  std::vector<uint8_t> piece(65536);
  size_t fill = 0;
  uint8_t length = 0;
  while (!count.done()) {
    bool more = in.Byte(&length) && length > 0;
    if (more) {
      // A sub-block the file cuts short still gives the bytes it holds.
      const int64_t held = std::min<int64_t>(length, in.size() - in.position());
      more = in.Bytes(piece.data() + fill, held) && held == length;
      fill += static_cast<size_t>(held);
      if (more && fill + 255 <= piece.size()) continue;
    }
    count.Feed(piece.data(), fill);
    fill = 0;
    if (!more) break;
  }
  return count.Result();
}

std::vector<ImageCodes> CountWith(ReadAtFn readAt, int64_t size,
                                  const std::vector<GifImageDeclared>& images,
                                  const std::vector<size_t>& which, const std::atomic<bool>* stop) {
  std::vector<ImageCodes> counts(which.size());
  if (size < 0) return counts;
  // One pass in file order; a count that stopped early leaves the cursor
  // before the next image, so it only ever moves on.
  Cursor cursor(std::move(readAt), size, stop);
  for (size_t k = 0; k < which.size(); ++k) {
    const GifImageDeclared& image = images[which[k]];
    // The code size byte is known already; the data follows it.
    const int64_t data = image.offset + kImageDescriptorSize +
                         int64_t{kColorEntryBytes} * image.localTableEntries + 1;
    if (image.codeSize < 0 || data < cursor.position() || !cursor.Skip(data - cursor.position())) {
      counts[k].end = CodesEnd::kDataEnds;
      continue;
    }
    counts[k] = CountImage(cursor, image.codeSize, int64_t{image.width} * image.height);
    if (cursor.failed() || cursor.stopped()) counts[k] = ImageCodes();
  }
  return counts;
}

std::vector<size_t> FirstImages(const std::vector<GifImageDeclared>& images, size_t count) {
  std::vector<size_t> which;
  for (size_t i = 0; i < count && i < images.size(); ++i) which.push_back(i);
  return which;
}

std::vector<int64_t> PixelsOf(const std::vector<ImageCodes>& counts) {
  std::vector<int64_t> pixels;
  for (const ImageCodes& codes : counts) {
    pixels.push_back(codes.end == CodesEnd::kUnread ? -1 : codes.pixels);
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
  return BeyondHostExtent(image) || image.codeSize > kLzwMaxRootBits;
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
  if (!walked || !gif.haveScreen || gif.screenWidth > kMaxHostExtent ||
      gif.screenHeight > kMaxHostExtent || gif.imageCount != static_cast<int64_t>(gif.images.size())) {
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
    if (!BeyondHostExtent(gif.images[delivered])) ++tablesRead;
  }
  for (const GifImageDeclared& image : gif.images) plan.rowsDeclared += image.height;
  if (gif.images.empty()) return plan;

  const bool globalTable = (gif.screenFlags & kGlobalTableFlag) != 0;
  DocInfo& info = plan.info;
  uint32_t width = gif.screenWidth, height = gif.screenHeight;
  int64_t rows = 0;
  int localTables = 0;
  for (size_t i = 0; i < tablesRead; ++i) {
    const GifImageDeclared& image = gif.images[i];
    if (image.localTableEntries > 0 && DeliversRgb(++localTables, globalTable)) info.expandToRgb = 1;
    if (i >= delivered) continue;
    if (ApplyCanvasRule(image, &width, &height)) info.needsBackdrop = 1;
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
  return PixelsOf(CountImageCodes(file, images, FirstImages(images, count), stop));
}

std::vector<int64_t> DecodablePixelsInBytes(const uint8_t* bytes, size_t size,
                                            const std::vector<GifImageDeclared>& images,
                                            size_t count) {
  return PixelsOf(CountImageCodesInBytes(bytes, size, images, FirstImages(images, count)));
}

std::vector<ImageCodes> CountImageCodes(const FileRef& file,
                                        const std::vector<GifImageDeclared>& images,
                                        const std::vector<size_t>& which,
                                        const std::atomic<bool>* stop) {
  return CountWith(ReadFromFile(file), file.Size(), images, which, stop);
}

std::vector<ImageCodes> CountImageCodesInBytes(const uint8_t* bytes, size_t size,
                                               const std::vector<GifImageDeclared>& images,
                                               const std::vector<size_t>& which) {
  return CountWith(ReadFromBytes(bytes, size), static_cast<int64_t>(size), images, which, nullptr);
}

}  // namespace zerov::driver
