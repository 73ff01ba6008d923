// The host's side of saving as GIF: the options, estimate and write
// selectors in order, and the filling of each band the module asks for.
#include <cstring>

#include "contract.h"
#include "driver.h"
#include "host/read_rules.h"

namespace zerov::driver {
namespace {

void DescribeImage(HostBlock& block, const Image& image) {
  const size_t expected = static_cast<size_t>(image.width) * image.height * ChannelsOf(image.mode);
  if (image.width < 0 || image.height < 0 || image.width > kMaxHostExtent || image.height > kMaxHostExtent ||
      image.pixels.size() != expected) {
    ContractViolation("SaveGif: an image of %d x %d in mode %d holds %lu bytes, not %lu",
                      image.width, image.height, image.mode,
                      static_cast<unsigned long>(image.pixels.size()),
                      static_cast<unsigned long>(expected));
  }
  block.colorMode = image.mode;
  block.rowCount = static_cast<int16_t>(image.height);
  block.columnCount = static_cast<int16_t>(image.width);
  std::memcpy(block.paletteRed, image.palette[0], 256);
  std::memcpy(block.paletteGreen, image.palette[1], 256);
  std::memcpy(block.paletteBlue, image.palette[2], 256);
  block.horizontalDpi = image.horizontalDpi;
  block.verticalDpi = image.verticalDpi;
  block.bandData = nullptr;
  block.bandTop = block.bandLeft = block.bandBottom = block.bandRight = 0;
}

// Eight pixels as one bitmap byte, the first in the top bit, a set bit for
// each pixel that is not 0. Done on one 64-bit word: the top bit of each byte
// is set when the byte is not 0 (adding 0x7F to its low bits carries into
// it), then one multiplication moves the top bit of byte k (pixel k, bit
// 8k + 7) to bit 63 - k. No two of the partial products share a bit, so
// nothing carries into the result byte.
uint8_t PackEightPixels(const uint8_t* eight) {
  // Spelt out rather than looped, so that the compiler makes it one load.
  const uint64_t word = uint64_t{eight[0]} | uint64_t{eight[1]} << 8 | uint64_t{eight[2]} << 16 |
                        uint64_t{eight[3]} << 24 | uint64_t{eight[4]} << 32 | uint64_t{eight[5]} << 40 |
                        uint64_t{eight[6]} << 48 | uint64_t{eight[7]} << 56;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t nonZero = (((word & kLow7) + kLow7) | word) & ~kLow7;
  return static_cast<uint8_t>(((nonZero >> 7) * 0x8040201008040201ull) >> 56);
}

// A bitmap row of the band (bit depth 1): the image's pixels from
// columnFirst to columnEnd, packed 8 a byte from the band's column `left`,
// most significant bit first, a set bit for black; all `rowStride` bytes of
// `dest` are cleared first, and stay clear for a row outside the image
// (source null).
void PackBitmapRow(uint8_t* dest, int64_t rowStride, const uint8_t* source, int left,
                   int columnFirst, int columnEnd) {
  std::memset(dest, 0, static_cast<size_t>(rowStride));
  if (source == nullptr) return;
  int bit = columnFirst - left;
  int column = columnFirst;
  auto setBit = [dest](int at) { dest[at / 8] |= static_cast<uint8_t>(0x80u >> (at % 8)); };
  for (; column < columnEnd && bit % 8 != 0; ++column, ++bit) {
    if (source[column] != 0) setBit(bit);
  }
  // Whole bytes: eight pixels, the first in the top bit.
  for (; columnEnd - column >= 8; column += 8, bit += 8) {
    dest[bit / 8] = PackEightPixels(source + column);
  }
  for (; column < columnEnd; ++column, ++bit) {
    if (source[column] != 0) setBit(bit);
  }
}

// Fills the band the module named with the image's pixels: bitmap rows (bit
// depth 1) packed 8 pixels a byte, the padding up to rowStride cleared;
// other rows one byte a pixel, pixelStride apart. Rows and columns outside
// the image are filled with 0.
void FillBand(const Document& doc, HostBlock& block, const Image& image) {
  const int top = block.bandTop, bottom = block.bandBottom;
  const int left = block.bandLeft, right = block.bandRight;
  if (bottom < top || right < left) {
    ContractViolation("band rectangle rows %d..%d, columns %d..%d has a negative size", top, bottom,
                      left, right);
  }
  const int rows = bottom - top, columns = right - left;
  if (rows == 0 || columns == 0) return;
  const bool packed = block.bitDepth == 1;
  const int64_t rowStride = block.rowStride;
  const int64_t pixelStride = packed ? 0 : block.pixelStride;
  const int64_t rowBytes = packed ? (columns + 7) / 8 : (columns - 1) * pixelStride + 1;
  if ((packed && rowStride < rowBytes) || (!packed && columns > 1 && pixelStride <= 0) ||
      (rows > 1 && rowStride < rowBytes)) {
    ContractViolation("band layout rowStride %d, pixelStride %d cannot hold %d columns",
                      block.rowStride, block.pixelStride, columns);
  }
  const int64_t touched = (rows - 1) * rowStride + (packed ? rowStride : rowBytes);
  if (!doc.OwnsBytes(block.bandData, static_cast<size_t>(touched))) {
    ContractViolation("band rows %d..%d, columns %d..%d reach outside the module's band buffer",
                      top, bottom, left, right);
  }

  // Only the part of each row that lies within the image is read from it;
  // everything else in the band is 0.
  const int columnFirst = left < 0 ? 0 : (left > image.width ? image.width : left);
  const int columnEnd =
      right > image.width ? image.width : (right < columnFirst ? columnFirst : right);
  for (int row = top; row < bottom; ++row) {
    uint8_t* dest = block.bandData + (row - top) * rowStride;
    const bool inImage = row >= 0 && row < image.height && columnFirst < columnEnd;
    const uint8_t* source =
        inImage ? image.pixels.data() + static_cast<size_t>(row) * image.width : nullptr;
    if (packed) {
      PackBitmapRow(dest, rowStride, source, left, columnFirst, columnEnd);
    } else if (pixelStride == 1) {
      if (!inImage || left < columnFirst || right > columnEnd) {
        std::memset(dest, 0, static_cast<size_t>(columns));
      }
      if (inImage) {
        std::memcpy(dest + (columnFirst - left), source + columnFirst,
                    static_cast<size_t>(columnEnd - columnFirst));
      }
    } else {
      for (int column = left; column < right; ++column) {
        const bool inside = inImage && column >= columnFirst && column < columnEnd;
        dest[(column - left) * pixelStride] = inside ? source[column] : 0;
      }
    }
  }
}

class SaveRun {
 public:
  SaveRun(Document& doc, SaveOutcome& outcome) : doc_(doc), outcome_(outcome) {}

  // One selector; false (and the outcome recorded) when it failed.
  bool Step(int16_t selector) {
    const int16_t result = doc_.Call(selector);
    if (result == RESULT_OK) return true;
    if (outcome_.result == RESULT_OK) {
      outcome_.result = result;
      outcome_.failedSelector = selector;
    }
    return false;
  }

  // prepare, begin, continue, end; end runs also after a failed begin or continue.
  bool Group(int16_t prepare) {
    if (!Step(prepare)) return false;
    const bool ran = Step(prepare + 1) && Step(prepare + 2);
    return Step(prepare + 3) && ran;
  }

 private:
  Document& doc_;
  SaveOutcome& outcome_;
};

bool OptionsAndEstimate(Document& doc, SaveRun& run, SaveOutcome& outcome) {
  if (!run.Group(SEL_OPTIONS_PREPARE)) return false;
  const bool estimated = run.Group(SEL_ESTIMATE_PREPARE);
  outcome.estimateLow = doc.block().estimateLow;
  outcome.estimateHigh = doc.block().estimateHigh;
  return estimated;
}

}  // namespace

SaveOutcome SaveGif(Document& doc, const Image& image, FileRef& file) {
  SaveOutcome outcome;
  HostBlock& block = doc.block();
  DescribeImage(block, image);
  block.fileRef = file.ref();
  SaveRun run(doc, outcome);
  if (!OptionsAndEstimate(doc, run, outcome)) return outcome;
  if (!run.Step(SEL_WRITE_PREPARE)) return outcome;
  if (run.Step(SEL_WRITE_BEGIN)) {
    while (block.bandData != nullptr) {
      FillBand(doc, block, image);
      if (!run.Step(SEL_WRITE_CONTINUE)) break;
    }
  }
  run.Step(SEL_WRITE_END);
  // Whatever the module made of its refused file operations, the host
  // stopped the save.
  if (file.aborted()) outcome.result = RESULT_CANCELLED;
  if (outcome.result == ERR_WRITE || outcome.result == ERR_SEEK) {
    outcome.systemReason = file.WhyWritesFail();
  }
  return outcome;
}

SaveOutcome EstimateGif(Document& doc, const Image& image) {
  SaveOutcome outcome;
  DescribeImage(doc.block(), image);
  doc.block().fileRef = 0;
  SaveRun run(doc, outcome);
  OptionsAndEstimate(doc, run, outcome);
  return outcome;
}

}  // namespace zerov::driver
