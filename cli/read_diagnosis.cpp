/*
 * Turns a read's outcome and the block walk of the same file into the words of messages.
 * ReadFailureText settles the tool's own pixel limits first, then picks a helper by the selector
 * that failed. An empty string from a helper means that the walk shows nothing to say, and the
 * result code's plain text is used instead. Row counts are led back to images by ImageAtRow, which
 * the texts for failures, damage and salvage share, so its view of the backdrop must match the
 * read that counted the rows. Nothing is kept between calls.
 */
#include "read_diagnosis.h"

#include <cstdio>
#include <vector>

#include "host/read_rules.h"
#include "messages.h"

namespace zerov::cli {
namespace {

using driver::GifImageDeclared;
using driver::GifPart;
using driver::GifStructure;
using driver::GifWalkEnd;

std::string AtByte(int64_t offset) { return "at byte " + std::to_string(offset); }

// "image 3 (at byte 1234)": images count from 1 in file order.
std::string ImageName(size_t index) { return "image " + std::to_string(index + 1); }
std::string ImageName(size_t index, const GifImageDeclared& image) {
  return ImageName(index) + " (" + AtByte(image.offset) + ")";
}

// The kept image a read was in when `rows` rows had been delivered: rows
// come as the backdrop's first (when there is one), then each image's
// height in file order. `completed`: the image whose last row that was, for
// a result reported when an image ends. -1 when the rows lead to no image.
int64_t ImageAtRow(const GifStructure& gif, int64_t rows, bool completed) {
  // With a backdrop of 100 rows and images 40 and 60 high, `start` runs 100, 140, 200. For rows =
  // 140 a completed result belongs to image index 0, whose last row that was, while one that is
  // not completed belongs to index 1, which was about to deliver its first.
  int64_t start = gif.needsBackdrop ? gif.canvasHeight : 0;
  for (size_t i = 0; i < gif.images.size(); ++i) {
    const int64_t height = gif.images[i].height;
    // An image without rows holds none and ends at none. Without the skip, one that stands first
    // would claim a completed count equal to its own start.
    if (height == 0) continue;
    if (completed ? start + height == rows : rows < start + height) {
      // Only the first image that has rows can fail this test: the count then lies inside the
      // backdrop, or is the -1 that DamageText passes for an unknown count.
      return rows >= start ? static_cast<int64_t>(i) : -1;
    }
    start += height;
  }
  // Reached when the rows go past the last kept image, or when a completed count matches no
  // image's end.
  return -1;
}

// The image the walk stopped in: the one after the last counted when its
// descriptor was cut short, else the last counted.
std::string StoppedImageName(const GifStructure& gif) {
  // The index counts from 0. With two images counted, a cut in the next descriptor gives index 2,
  // "image 3", and a cut in the second one's data gives index 1, "image 2". It comes from
  // imageCount and not from the list, which may hold fewer images than were counted.
  const int64_t index =
      gif.endPart == GifPart::kImageDescriptor ? gif.imageCount : gif.imageCount - 1;
  return ImageName(static_cast<size_t>(index)) + " (" + AtByte(gif.endBlockOffset) + ")";
}

// Has words for two ends of the walk only. Every other end gives "", which ReadFailureText takes
// as the sign to fall back on the result code.
std::string TruncationText(const GifStructure& gif) {
  if (gif.end == GifWalkEnd::kReadFails) return "read error";
  if (gif.end != GifWalkEnd::kFileEnds) return "";
  std::string where;
  switch (gif.endPart) {
    case GifPart::kBetweenBlocks:
      where = "after its last block, with no trailer";
      break;
    case GifPart::kScreen:
      where = "inside the screen descriptor";
      break;
    case GifPart::kGlobalTable:
      where = "inside the global colour table (" + AtByte(gif.endBlockOffset) + ")";
      break;
    case GifPart::kExtension:
      where = "inside an extension (" + AtByte(gif.endBlockOffset) + ")";
      break;
    case GifPart::kImageDescriptor:
      where = "inside the descriptor of " + StoppedImageName(gif);
      break;
    case GifPart::kLocalTable:
      where = "inside the local colour table of " + StoppedImageName(gif);
      break;
    case GifPart::kImageData:
      where = "inside the data of " + StoppedImageName(gif);
      break;
  }
  // Two offsets can appear in one message: endOffset, where the file stops, and within `where` the
  // offset of the block that was being walked.
  return "truncated file: it ends at byte " + std::to_string(gif.endOffset) + ", " + where;
}

std::string UnknownBlockText(const GifStructure& gif) {
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", gif.endByte);
  return std::string("unknown block (byte ") + byte + ") " + AtByte(gif.endOffset);
}

// What the inventory refuses a GIF for (-30501 at read-begin), in the order
// it meets them: an image past the host's edges or with too large a code
// size, a byte that starts no block, and at the end an empty canvas.
std::string StructureRefusal(const GifStructure& gif) {
  for (size_t i = 0; i < gif.images.size(); ++i) {
    const GifImageDeclared& image = gif.images[i];
    const std::string limit = std::to_string(kMaxHostExtent);
    // Within one image the right edge is tested first, then the bottom edge, then the code size,
    // so an image that breaks several limits is named for the first of them alone.
    if (!WithinHostExtent(image.left, image.width)) {
      return ImageName(i, image) + ": its right edge (left " + std::to_string(image.left) +
             " + width " + std::to_string(image.width) + " = " +
             std::to_string(image.left + image.width) + ") is past the host's limit of " + limit;
    }
    if (!WithinHostExtent(image.top, image.height)) {
      return ImageName(i, image) + ": its bottom edge (top " + std::to_string(image.top) +
             " + height " + std::to_string(image.height) + " = " +
             std::to_string(image.top + image.height) + ") is past the host's limit of " + limit;
    }
    // A negative codeSize, which the reports treat as absent, passes this test.
    if (image.codeSize > kLzwMaxRootBits) {
      return ImageName(i, image) + ": LZW code size " + std::to_string(image.codeSize) +
             " is above the largest, " + std::to_string(kLzwMaxRootBits);
    }
  }
  if (gif.end == GifWalkEnd::kUnknownBlock) return UnknownBlockText(gif);
  // Judged only when the walk reached the trailer: in a file cut short, an image that would give
  // the canvas its size may simply not have been met.
  if (gif.end == GifWalkEnd::kTrailer && (gif.canvasWidth == 0 || gif.canvasHeight == 0)) {
    return "empty canvas (" + std::to_string(gif.canvasWidth) + " x " +
           std::to_string(gif.canvasHeight) + "): neither the screen nor an image gives it a size";
  }
  return "";
}

// Explains a failed begin only where the walk bears out the code. A result with no matching fact
// in the walk gives "".
std::string BeginFailure(int16_t result, const GifStructure& gif) {
  const bool isGif = gif.end != GifWalkEnd::kNotGif;
  switch (result) {
    case ERR_UNSUPPORTED:
      // The sizes compared are those of the screen descriptor, so haveScreen has to hold before
      // they are looked at.
      if (gif.haveScreen &&
          (gif.screenWidth > kMaxHostExtent || gif.screenHeight > kMaxHostExtent)) {
        return "canvas " + std::to_string(gif.screenWidth) + " x " +
               std::to_string(gif.screenHeight) + " exceeds the host's limit of " +
               std::to_string(kMaxHostExtent) + " pixels per side";
      }
      return "";
    case ERR_BAD_GIF:
      return isGif ? StructureRefusal(gif) : "not a GIF file";
    case ERR_READ:
      return TruncationText(gif);
    default:
      return "";
  }
}

std::string ContinueFailure(int16_t result, const driver::ReadOutcome& outcome,
                            const GifStructure& gif) {
  switch (result) {
    case ERR_BAD_GIF:
    case ERR_BAD_CODE: {
      // A bad code is reported when its image ends; data that runs out, by
      // the band it runs out in (which is not delivered).
      const int64_t image = ImageAtRow(gif, outcome.canvas.rowsDelivered, result == ERR_BAD_CODE);
      if (image < 0) return "";
      // ImageAtRow returns either -1 or a position within gif.images, so after the test above the
      // index is in range.
      return ImageName(static_cast<size_t>(image), gif.images[static_cast<size_t>(image)]) + ": " +
             ReadFailureCause(result, SEL_READ_CONTINUE, true);
    }
    case ERR_READ:
      return TruncationText(gif);
    default:
      return "";
  }
}

// How many places of damage a warning lists one by one.
constexpr size_t kDamageListed = 4;

}  // namespace

std::string DamageText(const driver::ReadOutcome& outcome, const GifStructure& gif) {
  std::vector<std::string> places;
  for (size_t i = 0; i < outcome.damage.size(); ++i) {
    const int16_t result = outcome.damage[i];
    std::string place = DamageCause(result);
    // The two lists run in parallel, but damageRows may be the shorter. A missing count becomes
    // -1, for which ImageAtRow finds no image, and the damage is then named without a place.
    const int64_t rows = i < outcome.damageRows.size() ? outcome.damageRows[i] : -1;
    const int64_t image = ImageAtRow(gif, rows, result == ERR_BAD_CODE);
    if (image >= 0) {
      place += " in " + ImageName(static_cast<size_t>(image)) + " " +
               AtByte(gif.images[static_cast<size_t>(image)].offset);
    }
    // Duplicates are found by comparing the finished text, so the same damage twice in one image
    // counts once, in two images twice, and all damage of one kind without a place counts once.
    bool known = false;
    for (const auto& listed : places) known = known || listed == place;
    if (!known) places.push_back(place);
  }
  std::string text;
  for (size_t i = 0; i < places.size() && i < kDamageListed; ++i)
    text += (i > 0 ? ", " : "") + places[i];
  // Six distinct places give four joined by commas and then " and 2 more".
  if (places.size() > kDamageListed)
    text += " and " + std::to_string(places.size() - kDamageListed) + " more";
  return text;
}

std::string SalvageText(const driver::ReadOutcome& outcome, const GifStructure& gif) {
  // An image the search refuses comes first; else the walk's end says it.
  std::string text = StructureRefusal(gif);
  if (text.empty()) text = TruncationText(gif);
  // The bad codes, placed by the rows of the read as it ran, after the
  // backdrop it painted.
  driver::ReadOutcome badCodes;
  // An entry without a row count is left out here, where DamageText would list it without a place.
  for (size_t i = 0; i < outcome.damage.size() && i < outcome.damageRows.size(); ++i) {
    if (outcome.damage[i] != ERR_BAD_CODE) continue;
    badCodes.damage.push_back(outcome.damage[i]);
    badCodes.damageRows.push_back(outcome.damageRows[i]);
  }
  if (!badCodes.damage.empty()) {
    // The walk's own view of the backdrop need not match the read that counted these rows, so a
    // copy takes the backdrop actually painted. With backdropRows 50 and a first image 20 high, a
    // bad code at row 70 falls to image 1.
    GifStructure asRead = gif;
    asRead.needsBackdrop = outcome.backdropRows > 0;
    asRead.canvasHeight = static_cast<uint32_t>(outcome.backdropRows);
    text += ", " + DamageText(badCodes, asRead);
  }
  return text + "; recovered " + std::to_string(outcome.rowsRecovered) + " of " +
         std::to_string(outcome.rowsDeclared) + " rows";
}

std::string MissingTrailerText(const GifStructure& gif) {
  if (gif.end == GifWalkEnd::kUnknownBlock) return UnknownBlockText(gif);
  return TruncationText(gif);
}

// Counts what was painted, not what was declared, when the read was run again with a rebuilt info
// block. Otherwise the walk's totals serve, which also cover images beyond the kept list.
std::string CanvasNote(const driver::ReadOutcome& outcome) {
  const GifStructure& gif = outcome.walk;
  if (!outcome.walked || gif.end == GifWalkEnd::kStopped) return "";
  int64_t images = gif.imageCount;
  bool transparent = gif.transparentCount > 0;
  if (outcome.rebuiltInfo) {
    // Read again with the host's info block: the images before the damage,
    // each delivered whole (rows its data lost keep the backdrop).
    int64_t rows = outcome.canvas.rowsDelivered - outcome.backdropRows;
    images = 0;
    transparent = false;
    for (const GifImageDeclared& image : gif.images) {
      // With 90 rows after the backdrop and three images 40 high, two are taken whole and the 10
      // rows left over end the count at 2. Transparency in the third then plays no part.
      if (rows < image.height) break;
      rows -= image.height;
      ++images;
      transparent = transparent || image.control.transparentIndex >= 0;
    }
  }
  if (images > 1) {
    return std::to_string(images) + " images painted onto one canvas, as the host editor reads them" +
           (transparent ? "; transparency is not kept" : "");
  }
  // From here on at most one image counts, the first, so its index is the one to name; the
  // emptiness test guards that access.
  if (!transparent || gif.images.empty()) return "";
  return "transparency is not kept, as the host editor reads a GIF: pixels of transparent index " +
         std::to_string(gif.images[0].control.transparentIndex) + " show that entry's colour";
}

std::vector<std::string> ShortImageWarnings(const driver::ReadOutcome& outcome,
                                            const std::vector<driver::ShortImage>& shorts) {
  std::vector<std::string> warnings;
  const std::string shown = outcome.canvas.mode == MODE_RGB ? "the colour of index 0" : "index 0";
  for (size_t i = 0; i < shorts.size() && i < kDamageListed; ++i) {
    const int64_t missing = shorts[i].missing;
    // Each ShortImage holds a position in outcome.walk.images, so `shorts` has to come from this
    // same outcome.
    warnings.push_back(ImageName(shorts[i].image, outcome.walk.images[shorts[i].image]) +
                       ": its end code comes " + std::to_string(missing) +
                       (missing == 1 ? " pixel early; it shows " : " pixels early; they show ") + shown);
  }
  if (shorts.size() > kDamageListed) {
    warnings.push_back("and " + std::to_string(shorts.size() - kDamageListed) +
                       " more images whose end code comes early");
  }
  return warnings;
}

std::string MemoryText(int64_t bytes) {
  // Below 10000 the exact number is still short enough to read, so 9999 stays "9999 bytes" and
  // 10000 becomes "10.0 KB".
  if (bytes < 10000) return std::to_string(bytes) + " bytes";
  const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double amount = bytes / 1000.0;
  size_t unit = 0;
  // Steps are of 1000, not 1024: 1234567 bytes become 1234.567 KB, then 1.234567 MB, shown as "1.2
  // MB". The second condition keeps `unit` inside the table.
  while (amount >= 1000 && unit + 1 < sizeof units / sizeof units[0]) {
    amount /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, amount < 100 ? "%.1f %s" : "%.0f %s", amount, units[unit]);
  return text;
}

std::string ReadFailureText(const driver::ReadOutcome& outcome, const driver::ReadOptions& options,
                            const GifStructure& gif) {
  const driver::Canvas& canvas = outcome.canvas;
  if (outcome.tooLarge) {
    const bool rgb = canvas.mode == MODE_RGB;
    // Widened before the product: 30000 x 30000 pixels at 3 bytes each are 2700000000 bytes, more
    // than 32 signed bits hold.
    const int64_t pixels = int64_t{canvas.width} * canvas.height;
    return "canvas of " + std::to_string(canvas.width) + " x " + std::to_string(canvas.height) +
           " pixels (needs " + MemoryText(pixels * (rgb ? 3 : 1)) + " as " +
           (rgb ? "RGB" : "indexed colour") + ") is larger than the limit of " +
           std::to_string(options.maxPixels) + " pixels (--max-pixels)";
  }
  if (outcome.overDelivered) {
    std::string text = "its images hold more than the limit of " +
                       std::to_string(options.maxDeliveredPixels) +
                       " pixels in all (--max-total-pixels)";
    // The walk's counts are added only for a GIF, since for another file they would describe
    // nothing.
    if (gif.end != GifWalkEnd::kNotGif) {
      text += ": it declares " + std::to_string(gif.imageCount) + " images of " +
              std::to_string(gif.declaredPixels) + " pixels in all on a canvas of " +
              std::to_string(gif.canvasWidth) + " x " + std::to_string(gif.canvasHeight);
    }
    return text;
  }
  // A failure at any other selector leaves the text empty and so gets the plain cause below.
  std::string text;
  if (outcome.failedSelector == SEL_READ_BEGIN) text = BeginFailure(outcome.result, gif);
  if (outcome.failedSelector == SEL_READ_CONTINUE)
    text = ContinueFailure(outcome.result, outcome, gif);
  if (!text.empty()) return text;
  return ReadFailureCause(outcome.result, outcome.failedSelector, gif.end != GifWalkEnd::kNotGif);
}

}  // namespace zerov::cli
