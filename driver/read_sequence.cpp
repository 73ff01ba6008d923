// The host's side of opening a GIF: the read selectors in order, and the copy
// of each band the module hands over into the canvas.
#include <cstring>
#include <utility>

#include "contract.h"
#include "driver.h"
#include "entry/results.h"

namespace zerov::driver {
namespace {

int ChannelsOf(int16_t mode) {
  return mode == MODE_RGB ? 3 : 1;
}

// Copies the band rectangle the module left in the block into the canvas,
// clipped to it. The band's bytes must lie in memory the module got from
// this host; anything else is a fault of the module, not something to copy.
void CopyBand(const Document& doc, const HostBlock& block, Canvas& canvas, bool keepPixels) {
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
  int planeOffset[3] = {0, 0, 0};
  int highestPlane = 0;
  for (int channel = 0; channel < channels && channels > 1; ++channel) {
    const int stored = block.channelOrder[channel];
    if (stored < 0 || stored > 2) {
      ContractViolation("channelOrder[%d] = %d names no stored plane", channel, stored);
    }
    planeOffset[channel] = stored * block.planeStride;
    if (stored > highestPlane) highestPlane = stored;
  }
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
                           int64_t{highestPlane} * block.planeStride;
  if (!doc.OwnsBytes(block.bandData + firstByte, static_cast<size_t>(lastByte - firstByte + 1))) {
    ContractViolation("band rows %d..%d, columns %d..%d reach outside the module's band buffer",
                      top, bottom, left, right);
  }
  if (!keepPixels) return;

  // Interleaved samples in canvas order: each row's bytes are the canvas's.
  bool plainRows = pixelStride == channels;
  for (int channel = 0; channel < channels; ++channel) {
    plainRows = plainRows && planeOffset[channel] == channel;
  }
  for (int row = rowFirst; row < rowEnd; ++row) {
    const uint8_t* source =
        block.bandData + (row - top) * rowStride + (columnFirst - left) * pixelStride;
    uint8_t* dest =
        canvas.pixels.data() + (static_cast<size_t>(row) * canvas.width + columnFirst) * channels;
    if (plainRows) {
      std::memcpy(dest, source, static_cast<size_t>(columnEnd - columnFirst) * channels);
      continue;
    }
    for (int column = columnFirst; column < columnEnd; ++column) {
      for (int channel = 0; channel < channels; ++channel) *dest++ = source[planeOffset[channel]];
      source += pixelStride;
    }
  }
}

}  // namespace

ReadOutcome ReadGif(Document& doc, FileRef& file, const ReadOptions& options) {
  ReadOutcome outcome;
  HostBlock& block = doc.block();
  block.fileRef = file.ref();
  // A file without a global table leaves the palette untouched, so what the
  // read shows for it is this: black.
  std::memset(block.paletteRed, 0, sizeof block.paletteRed);
  std::memset(block.paletteGreen, 0, sizeof block.paletteGreen);
  std::memset(block.paletteBlue, 0, sizeof block.paletteBlue);
  block.horizontalDpi = 0;
  block.verticalDpi = 0;

  auto fail = [&outcome](int16_t result, int16_t selector) {
    if (result != RESULT_OK && outcome.result == RESULT_OK) {
      outcome.result = result;
      outcome.failedSelector = selector;
    }
  };
  auto finish = [&]() {
    fail(doc.Call(SEL_READ_END), SEL_READ_END);
    // Whatever the module made of its refused file operations, the host
    // stopped the read.
    if (file.aborted()) outcome.result = RESULT_CANCELLED;
    std::memcpy(outcome.canvas.palette[0], block.paletteRed, 256);
    std::memcpy(outcome.canvas.palette[1], block.paletteGreen, 256);
    std::memcpy(outcome.canvas.palette[2], block.paletteBlue, 256);
    // `outcome` is a reference here, so a plain return would copy the canvas.
    return std::move(outcome);
  };

  const int16_t prepared = doc.Call(SEL_READ_PREPARE);
  if (prepared != RESULT_OK) {
    fail(prepared, SEL_READ_PREPARE);
    return outcome;
  }
  const int16_t begun = doc.Call(SEL_READ_BEGIN);
  if (begun != RESULT_OK) {
    fail(begun, SEL_READ_BEGIN);
    return finish();
  }

  Canvas& canvas = outcome.canvas;
  if (block.rowCount < 0 || block.columnCount < 0) {
    ContractViolation("read-begin reported a canvas of %d x %d", block.columnCount, block.rowCount);
  }
  canvas.mode = block.colorMode;
  canvas.width = block.columnCount;
  canvas.height = block.rowCount;
  canvas.horizontalDpi = block.horizontalDpi;
  canvas.verticalDpi = block.verticalDpi;
  if (int64_t{canvas.width} * canvas.height > options.maxPixels) {
    outcome.tooLarge = true;
    fail(ERR_NO_MEMORY, SEL_READ_BEGIN);
    return finish();
  }
  if (options.keepPixels) {
    if (options.admitCanvas && !options.admitCanvas(canvas)) {
      fail(RESULT_CANCELLED, SEL_READ_BEGIN);
      return finish();
    }
    canvas.pixels.assign(
        static_cast<size_t>(canvas.width) * canvas.height * ChannelsOf(canvas.mode), 0);
  }

  // False once the bands have carried more than the host takes.
  auto deliver = [&](int16_t selector) {
    if (block.bandData == nullptr) return true;
    CopyBand(doc, block, canvas, options.keepPixels);
    const int64_t rows = block.bandBottom - block.bandTop;
    canvas.rowsDelivered += rows;
    canvas.pixelsDelivered += rows * (block.bandRight - block.bandLeft);
    if (canvas.pixelsDelivered <= options.maxDeliveredPixels) return true;
    outcome.overDelivered = true;
    fail(ERR_NO_MEMORY, selector);
    return false;
  };
  bool going = deliver(SEL_READ_BEGIN);
  while (going && block.bandData != nullptr) {
    const int16_t result = doc.Call(SEL_READ_CONTINUE);
    if (result != RESULT_OK) {
      const bool damage = result == ERR_BAD_GIF || result == ERR_BAD_CODE;
      if (!options.salvage || !damage) {
        fail(result, SEL_READ_CONTINUE);
        break;
      }
      outcome.damage.push_back(result);
      outcome.damageRows.push_back(canvas.rowsDelivered);
    }
    going = deliver(SEL_READ_CONTINUE);
  }
  return finish();
}

}  // namespace zerov::driver
