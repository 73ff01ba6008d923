// The host's side of opening a GIF: the read selectors in order, and the copy
// of each band the module hands over into the canvas.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "contract.h"
#include "driver.h"
#include "gif_structure.h"

namespace zerov::driver {
namespace {

// Where the stored planes of a band's pixel lie: the offset of each canvas
// channel's sample from the pixel's first byte.
struct PlaneLayout {
  int offset[3] = {0, 0, 0};
  int highestPlane = 0;  // of the stored planes the canvas's channels come from
};

// The band's channel order, checked: each channel must name a stored plane.
PlaneLayout PlanesOf(const HostBlock& block, int channels) {
  PlaneLayout planes;
  for (int channel = 0; channel < channels && channels > 1; ++channel) {
    const int stored = block.channelOrder[channel];
    if (stored < 0 || stored > 2) {
      ContractViolation("channelOrder[%d] = %d names no stored plane", channel, stored);
    }
    planes.offset[channel] = stored * block.planeStride;
    if (stored > planes.highestPlane) planes.highestPlane = stored;
  }
  return planes;
}

// Copies the band rectangle the module left in the block into the canvas,
// clipped to it, and of its rows only the first `rowsKept`. The band's bytes
// must lie in memory the module got from this host; anything else is a
// fault of the module, not something to copy.
void CopyBand(const Document& doc, const HostBlock& block, Canvas& canvas, bool keepPixels,
              int64_t rowsKept) {
  const int top = block.bandTop, bottom = block.bandBottom;
  const int left = block.bandLeft, right = block.bandRight;
  if (bottom < top || right < left) {
    ContractViolation("band rectangle rows %d..%d, columns %d..%d has a negative size", top, bottom,
                      left, right);
  }
  const int rowFirst = top < 0 ? 0 : top;
  const int rowEnd = bottom > canvas.height ? canvas.height : bottom;
  const int columnFirst = left < 0 ? 0 : left;
  const int columnEnd = right > canvas.width ? canvas.width : right;
  if (rowFirst >= rowEnd || columnFirst >= columnEnd) return;

  const int channels = ChannelsOf(canvas.mode);
  const PlaneLayout planes = PlanesOf(block, channels);
  const int64_t rowStride = block.rowStride;
  const int64_t pixelStride = block.pixelStride;
  // Checked on the whole band, not the clipped part, so that every offset
  // below is at least 0.
  if ((bottom - top > 1 && rowStride <= 0) || (right - left > 1 && pixelStride <= 0) ||
      (channels > 1 && block.planeStride <= 0)) {
    ContractViolation(
        "band layout rowStride %d, pixelStride %d, planeStride %d cannot hold the band",
        block.rowStride, block.pixelStride, block.planeStride);
  }
  const int64_t firstByte = (rowFirst - top) * rowStride + (columnFirst - left) * pixelStride;
  const int64_t lastByte = (rowEnd - 1 - top) * rowStride + (columnEnd - 1 - left) * pixelStride +
                           int64_t{planes.highestPlane} * block.planeStride;
  if (!doc.OwnsBytes(block.bandData + firstByte, static_cast<size_t>(lastByte - firstByte + 1))) {
    ContractViolation("band rows %d..%d, columns %d..%d reach outside the module's band buffer",
                      top, bottom, left, right);
  }
  if (!keepPixels) return;
  const int rowCopyEnd = rowsKept < rowEnd - top ? static_cast<int>(top + rowsKept) : rowEnd;

  // Interleaved samples in canvas order: each row's bytes are the canvas's.
  bool plainRows = pixelStride == channels;
  for (int channel = 0; channel < channels; ++channel) {
    plainRows = plainRows && planes.offset[channel] == channel;
  }
  // The canvas holds the rows up to the furthest one written so far (the
  // rest is reserved and counts as 0): whole rows that continue it are
  // appended, so that each byte of a canvas filled top to bottom is written
  // once; any other band first extends it with zeros to its own last row.
  std::vector<uint8_t>& pixels = canvas.pixels;
  const size_t rowBytes = static_cast<size_t>(canvas.width) * channels;
  auto sourceOf = [&](int row) {
    return block.bandData + (row - top) * rowStride + (columnFirst - left) * pixelStride;
  };
  int row = rowFirst;
  if (plainRows && columnFirst == 0 && columnEnd == canvas.width &&
      pixels.size() == static_cast<size_t>(row) * rowBytes) {
    // Rows that lie end to end in the band go in with one copy.
    if (rowStride == static_cast<int64_t>(rowBytes) && row < rowCopyEnd) {
      const size_t bytes = static_cast<size_t>(rowCopyEnd - row) * rowBytes;
      pixels.insert(pixels.end(), sourceOf(row), sourceOf(row) + bytes);
      row = rowCopyEnd;
    }
    for (; row < rowCopyEnd; ++row) pixels.insert(pixels.end(), sourceOf(row), sourceOf(row) + rowBytes);
  }
  if (row < rowCopyEnd && pixels.size() < static_cast<size_t>(rowCopyEnd) * rowBytes) {
    pixels.resize(static_cast<size_t>(rowCopyEnd) * rowBytes, 0);
  }
  for (; row < rowCopyEnd; ++row) {
    const uint8_t* source = sourceOf(row);
    uint8_t* dest = pixels.data() + static_cast<size_t>(row) * rowBytes + columnFirst * channels;
    if (plainRows) {
      std::memcpy(dest, source, static_cast<size_t>(columnEnd - columnFirst) * channels);
      continue;
    }
    for (int column = columnFirst; column < columnEnd; ++column) {
      for (int channel = 0; channel < channels; ++channel) *dest++ = source[planes.offset[channel]];
      source += pixelStride;
    }
  }
}

// One read of one file: the selectors in order and what the host keeps of
// them. The first failure that is not salvaged is the outcome's result.
class ReadRun {
 public:
  ReadRun(Document& doc, FileRef& file, const ReadOptions& options)
      : doc_(doc), file_(file), options_(options), block_(doc.block()), walk_(outcome_.walk) {}

  ReadOutcome Run() {
    block_.fileRef = file_.ref();
    // A file without a global table leaves the palette untouched, so what the
    // read shows for it is this: black.
    std::memset(block_.paletteRed, 0, sizeof block_.paletteRed);
    std::memset(block_.paletteGreen, 0, sizeof block_.paletteGreen);
    std::memset(block_.paletteBlue, 0, sizeof block_.paletteBlue);
    block_.horizontalDpi = 0;
    block_.verticalDpi = 0;
    if (options_.walk) Walk();
    // Nothing was taken that read-end would give back.
    if (!Step(SEL_READ_PREPARE)) return std::move(outcome_);
    int16_t begin = doc_.Call(SEL_READ_BEGIN);
    if (begin != RESULT_OK && ReadAgainWithOwnInfo(begin)) begin = doc_.Call(SEL_READ_BEGIN);
    Fail(begin, SEL_READ_BEGIN);
    if (begin == RESULT_OK) TrackImageEnds();
    if (begin == RESULT_OK && TakeCanvas()) DeliverBands();
    return Finish();
  }

 private:
  // The results read-begin gives a GIF whose blocks are damaged: cut short
  // (a read or a seek that fails), or a block the inventory refuses.
  static bool IsDamageAtBegin(int16_t result) {
    return result == ERR_READ || result == ERR_SEEK || result == ERR_BAD_GIF;
  }

  // Salvage after read-begin refused the file: when the host's own walk
  // finds images before the damage, ends the refused read and prepares a new
  // one with the info block of that walk, for the caller's second begin.
  // False (nothing called) when there is nothing to read again.
  bool ReadAgainWithOwnInfo(int16_t begin) {
    if (!options_.salvage || !IsDamageAtBegin(begin)) return false;
    if (!outcome_.walked) Walk();
    plan_ = PlanSalvage(walk_);
    if (!plan_.usable) return false;
    // What each image's codes give; when one loses rows, the canvas is
    // painted with the backdrop first, so that they show it.
    const std::vector<int64_t> decodable =
        DecodablePixels(file_, walk_.images, plan_.imagesDelivered, options_.stop);
    for (size_t i = 0; i < plan_.imagesDelivered; ++i) {
      const GifImageDeclared& image = walk_.images[i];
      const int64_t pixels = decodable[i];
      const int64_t rows = image.width == 0 || pixels < 0 ? 0 : pixels / image.width;
      decodableRows_.push_back(rows);
      if (rows < image.height && !plan_.info.needsBackdrop) {
        plan_.info.needsBackdrop = 1;
        plan_.info.totalRows = static_cast<int32_t>(
            std::min<int64_t>(int64_t{plan_.info.totalRows} + plan_.info.screenHeight, INT32_MAX));
      }
    }
    ended_ = true;
    if (!Step(SEL_READ_END)) return false;
    if (!doc_.HandBackDocInfo(plan_.info)) return false;
    ended_ = false;
    if (!Step(SEL_READ_PREPARE)) return false;
    outcome_.rebuiltInfo = true;
    outcome_.refusedBegin = begin;
    outcome_.rowsDeclared = plan_.rowsDeclared;
    return true;
  }

  // A read with the host's info block ends where the file does: the module
  // reports it (-19, -39) from the search after the last image.
  bool EndsRebuiltRead(int16_t result) const {
    return outcome_.rebuiltInfo && walk_.end == GifWalkEnd::kFileEnds &&
           (result == ERR_READ || result == ERR_SEEK);
  }

  // The delivered image whose rows begin `rows` rows into the read (after
  // the backdrop), or -1; with its first row's place in *start.
  int64_t DeliveredImageAt(int64_t rows, int64_t* start) const {
    *start = plan_.info.needsBackdrop ? plan_.info.screenHeight : 0;
    for (size_t i = 0; i < plan_.imagesDelivered; ++i) {
      const int64_t height = walk_.images[i].height;
      if (rows >= *start && rows < *start + height) return static_cast<int64_t>(i);
      *start += height;
    }
    return -1;
  }

  // In a read with the host's info block, at the first band of each image:
  // from the first row the file's codes do not complete (its data ends
  // early, or holds a bad code), its rows are not copied, so the canvas
  // keeps the backdrop there.
  void MarkLostRows() {
    int64_t start = 0;
    const int64_t index = DeliveredImageAt(outcome_.canvas.rowsDelivered, &start);
    if (index < 0) return;
    lostFrom_ = start + decodableRows_[static_cast<size_t>(index)];
    lostTo_ = start + walk_.images[static_cast<size_t>(index)].height;
  }

  void Walk() {
    walk_ = WalkGif(file_, options_.stop);
    outcome_.walked = true;
  }

  // A pixel value no band pixel has: its last pixel was not seen.
  static constexpr int32_t kNotSeen = -1;

  // With a walk, after a begin of the module's own: the rows of each image
  // follow the backdrop's in file order, so the band that completes one is
  // known, and keeps its last pixel (in stream order: a band holds one pass
  // row of an interlaced image).
  void TrackImageEnds() {
    if (!options_.walk || outcome_.rebuiltInfo || block_.docInfoHandle == nullptr) return;
    const DocInfo& info = *Deref<DocInfo>(block_.docInfoHandle);
    tracking_ = true;
    trackStart_ = info.needsBackdrop ? info.screenHeight : 0;
    lastPixels_.assign(walk_.images.size(), kNotSeen);
  }

  // The band of `rows` rows from `first` (rowsDelivered) is in the block.
  void NoteImageEnd(int64_t first, int64_t rows) {
    const std::vector<GifImageDeclared>& images = walk_.images;
    while (track_ < images.size() && trackStart_ + images[track_].height <= first) {
      trackStart_ += images[track_].height;
      ++track_;
    }
    if (track_ >= images.size() || first + rows != trackStart_ + images[track_].height) return;
    const GifImageDeclared& image = images[track_];
    if (block_.bandRight - block_.bandLeft != image.width || rows <= 0) return;
    const int channels = ChannelsOf(outcome_.canvas.mode);
    const PlaneLayout planes = PlanesOf(block_, channels);
    const uint8_t* pixel = block_.bandData + (rows - 1) * int64_t{block_.rowStride} +
                           int64_t{image.width - 1} * block_.pixelStride;
    int32_t value = 0;
    for (int channel = 0; channel < channels; ++channel) {
      const uint8_t* sample = pixel + planes.offset[channel];
      if (!doc_.OwnsBytes(sample, 1)) return;
      value = (value << 8) | *sample;
    }
    lastPixels_[track_] = value;
  }

  // The value index 0 has in the bands of `image`: 0, or in RGB the first
  // colour of its table; kNotSeen when it has no table to take one from.
  int32_t ValueOfIndexZero(const GifImageDeclared& image) const {
    if (outcome_.canvas.mode != MODE_RGB) return 0;
    const uint8_t* colour = image.localTableEntries > 0 ? image.localFirstColour
                            : walk_.globalTableEntries > 0 ? walk_.globalFirstColour
                                                           : nullptr;
    if (colour == nullptr) return kNotSeen;
    return (colour[0] << 16) | (colour[1] << 8) | colour[2];
  }

  // After a read of the module's own that succeeded: the images whose end
  // code may have come early. Codes that give every pixel end in a pixel of
  // their own, while the module gives index 0 after an end code: an image
  // whose last pixel was seen, and is not index 0, is whole.
  void FindUnsureImages() {
    if (!tracking_ || outcome_.result != RESULT_OK) return;
    for (size_t i = 0; i < walk_.images.size(); ++i) {
      const GifImageDeclared& image = walk_.images[i];
      if (image.width == 0 || image.height == 0) continue;
      const int32_t zero = ValueOfIndexZero(image);
      if (lastPixels_[i] != kNotSeen && zero != kNotSeen && lastPixels_[i] != zero) continue;
      outcome_.unsureImages.push_back(i);
    }
    outcome_.imageEndsTracked = true;
  }

  // One selector; false (and the outcome recorded) when it failed.
  bool Step(int16_t selector) {
    const int16_t result = doc_.Call(selector);
    Fail(result, selector);
    return result == RESULT_OK;
  }

  void Fail(int16_t result, int16_t selector) {
    if (result != RESULT_OK && outcome_.result == RESULT_OK) {
      outcome_.result = result;
      outcome_.failedSelector = selector;
    }
  }

  // The canvas read-begin reported, taken when the host holds one of its
  // size: false (the outcome recorded) when maxPixels or admitCanvas refuses.
  bool TakeCanvas() {
    Canvas& canvas = outcome_.canvas;
    if (block_.rowCount < 0 || block_.columnCount < 0) {
      ContractViolation("read-begin reported a canvas of %d x %d", block_.columnCount,
                        block_.rowCount);
    }
    canvas.mode = block_.colorMode;
    canvas.width = block_.columnCount;
    canvas.height = block_.rowCount;
    canvas.horizontalDpi = block_.horizontalDpi;
    canvas.verticalDpi = block_.verticalDpi;
    if (int64_t{canvas.width} * canvas.height > options_.maxPixels) {
      outcome_.tooLarge = true;
      Fail(ERR_NO_MEMORY, SEL_READ_BEGIN);
      return false;
    }
    if (!options_.keepPixels) return true;
    if (options_.admitCanvas && !options_.admitCanvas(canvas)) {
      Fail(RESULT_CANCELLED, SEL_READ_BEGIN);
      return false;
    }
    // Reserved, not cleared: the bands fill it (CopyBand), Finish clears what
    // they left.
    canvasBytes_ = static_cast<size_t>(canvas.width) * canvas.height * ChannelsOf(canvas.mode);
    canvas.pixels.reserve(canvasBytes_);
    return true;
  }

  // The band read-begin left, then read-continue while bandData is non-null.
  void DeliverBands() {
    bool going = Deliver(SEL_READ_BEGIN);
    while (going && block_.bandData != nullptr) {
      const int16_t result = doc_.Call(SEL_READ_CONTINUE);
      if (EndsRebuiltRead(result)) {
        // Met in a band whose data the file cuts short (a sub-block ends
        // early), the read goes on: rows up to the lost data are good, and
        // the rest of the image is not copied. Met by the search, which
        // decodes no row, it is the end. The module counts every row it
        // delivers, the backdrop's too, so a call that decoded none reports
        // no more than the bands so far hold; the band it leaves then is
        // the last one again (a backdrop's band, which begin delivered
        // without a report, included).
        if (outcome_.damage.empty() || outcome_.damage.back() != result) Salvaged(result);
        const bool decodedRows = doc_.progressDone() > outcome_.canvas.rowsDelivered;
        if (!decodedRows || block_.bandBottom <= block_.bandTop) break;
        going = Deliver(SEL_READ_CONTINUE);
        continue;
      }
      if (result != RESULT_OK && !Salvaged(result)) {
        Fail(result, SEL_READ_CONTINUE);
        break;
      }
      going = Deliver(SEL_READ_CONTINUE);
    }
  }

  // With salvage on, damage is noted and the read goes on.
  bool Salvaged(int16_t result) {
    const bool damage = result == ERR_BAD_GIF || result == ERR_BAD_CODE || EndsRebuiltRead(result);
    if (!options_.salvage || !damage) return false;
    outcome_.damage.push_back(result);
    outcome_.damageRows.push_back(outcome_.canvas.rowsDelivered);
    return true;
  }

  // Takes the band the module left; false once the bands have carried more
  // than the host takes.
  bool Deliver(int16_t selector) {
    if (block_.bandData == nullptr) return true;
    if (outcome_.rebuiltInfo) MarkLostRows();
    Canvas& canvas = outcome_.canvas;
    const int64_t rows = block_.bandBottom - block_.bandTop;
    // Rows of a band past the point where its image's data was lost; a band
    // holds rows of one image, the lost ones last.
    int64_t kept = rows;
    const int64_t first = canvas.rowsDelivered;
    if (first < lostTo_ && first + rows > lostFrom_) {
      kept = lostFrom_ > first ? lostFrom_ - first : 0;
      lostRows_ += rows - kept;
    }
    CopyBand(doc_, block_, canvas, options_.keepPixels, kept);
    if (tracking_) NoteImageEnd(canvas.rowsDelivered, rows);
    canvas.rowsDelivered += rows;
    canvas.pixelsDelivered += rows * (block_.bandRight - block_.bandLeft);
    if (canvas.pixelsDelivered <= options_.maxDeliveredPixels) return true;
    outcome_.overDelivered = true;
    Fail(ERR_NO_MEMORY, selector);
    return false;
  }

  // read-end, also after a failed begin, and the palette the module left.
  ReadOutcome Finish() {
    if (!ended_) Fail(doc_.Call(SEL_READ_END), SEL_READ_END);
    // Rows no band reached, after the last one written, are 0.
    outcome_.canvas.pixels.resize(canvasBytes_, 0);
    if (outcome_.rebuiltInfo) {
      outcome_.backdropRows = plan_.info.needsBackdrop ? plan_.info.screenHeight : 0;
      const int64_t imageRows = outcome_.canvas.rowsDelivered - outcome_.backdropRows;
      outcome_.rowsRecovered = imageRows > lostRows_ ? imageRows - lostRows_ : 0;
    }
    // Whatever the module made of its refused file operations, the host
    // stopped the read.
    if (file_.aborted()) outcome_.result = RESULT_CANCELLED;
    std::memcpy(outcome_.canvas.palette[0], block_.paletteRed, 256);
    std::memcpy(outcome_.canvas.palette[1], block_.paletteGreen, 256);
    std::memcpy(outcome_.canvas.palette[2], block_.paletteBlue, 256);
    FindUnsureImages();
    // Moved out: a copy would duplicate the canvas.
    return std::move(outcome_);
  }

  Document& doc_;
  FileRef& file_;
  const ReadOptions& options_;
  HostBlock& block_;
  ReadOutcome outcome_;
  // The host's walk of the file (in the outcome). Salvage with the host's
  // own info block: the plan from that walk, and the rows (counted as
  // rowsDelivered counts them) not copied since the data of their image was
  // lost.
  GifStructure& walk_;
  GifSalvagePlan plan_;
  int64_t lostFrom_ = 0, lostTo_ = 0, lostRows_ = 0;
  std::vector<int64_t> decodableRows_;  // of each delivered image, in the order it stores them
  bool ended_ = false;  // read-end was called already
  size_t canvasBytes_ = 0;  // of the canvas taken; 0 when none was
  // The last pixel of each image (in walk_.images) as the band that ended
  // it left it, kNotSeen for the others; the image whose rows come next,
  // from row trackStart_ of the read.
  bool tracking_ = false;
  std::vector<int32_t> lastPixels_;
  size_t track_ = 0;
  int64_t trackStart_ = 0;
};

}  // namespace

ReadOutcome ReadGif(Document& doc, FileRef& file, const ReadOptions& options) {
  return ReadRun(doc, file, options).Run();
}

std::vector<ShortImage> FindShortImages(const FileRef& file, const ReadOutcome& outcome,
                                        const std::atomic<bool>* stop) {
  std::vector<ShortImage> shorts;
  const std::vector<GifImageDeclared>& images = outcome.walk.images;
  const std::vector<ImageCodes> codes = CountImageCodes(file, images, outcome.unsureImages, stop);
  for (size_t k = 0; k < codes.size(); ++k) {
    if (codes[k].end != CodesEnd::kEndCode) continue;
    const GifImageDeclared& image = images[outcome.unsureImages[k]];
    shorts.push_back({outcome.unsureImages[k], int64_t{image.width} * image.height - codes[k].pixels});
  }
  return shorts;
}

}  // namespace zerov::driver
