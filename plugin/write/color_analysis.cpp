#include <cstdint>

#include "quirks.h"
#include "write/write.h"

namespace zerov {
namespace {

constexpr int kMaxBitsPerPixel = 8;
constexpr int kBitmapColors = 2;
constexpr int kGrayscaleColors = kPaletteEntries;

// Added to the colour table's size for the lower bound of the file size.
constexpr int64_t kEstimateFixedBytes = 16;

bool EntryIs(const HostBlock* host, int index, uint8_t red, uint8_t green, uint8_t blue) {
  return host->paletteRed[index] == red && host->paletteGreen[index] == green &&
         host->paletteBlue[index] == blue;
}

// Lowest index whose entry is (value, value, value), or 0 when there is none.
int FirstGrey(const HostBlock* host, uint8_t value) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    if (EntryIs(host, i, value, value, value)) return i;
  }
  return 0;
}

// A palette padded out with black or with white: entry 255's red says which.
bool IsPaddingGrey(uint8_t fill) { return fill == 0 || fill == 255; }

// A palette padded out with black or with white ends where the padding
// starts; the black and white entries still count, since a host may have put
// them below the padding on purpose.
int16_t CountIndexedColors(const HostBlock* host) {
  const uint8_t fill = host->paletteRed[kPaletteEntries - 1];
  int last = kPaletteEntries - 1;
  if (IsPaddingGrey(fill)) {
    last = -1;
    for (int i = kPaletteEntries - 1; i >= 0; --i) {
      if (!EntryIs(host, i, fill, fill, fill)) {
        last = i;
        break;
      }
    }
  }
  if (last < 0) return 0;
  int highest = last;
  const int blackIndex = FirstGrey(host, 0);
  const int whiteIndex = FirstGrey(host, 255);
  if (blackIndex > highest) highest = blackIndex;
  if (whiteIndex > highest) highest = whiteIndex;
  return static_cast<int16_t>(highest + 1);
}

// Every entry past the written table holds the padding colour (a palette
// without padding is written whole), and the lowest entry of that colour is
// inside the table, since the count includes the first black and the first
// white entry: a pixel past the table keeps its colour as that index.
uint8_t PaddingIndex(const HostBlock* host) {
  const uint8_t fill = host->paletteRed[kPaletteEntries - 1];
  return IsPaddingGrey(fill) ? static_cast<uint8_t>(FirstGrey(host, fill)) : 0;
}

int16_t BitsForColors(int colors) {
  int16_t bits = 1;
  while (bits < kMaxBitsPerPixel && colors > (1 << bits)) ++bits;
  return bits;
}

// 2^bits for the info block's bit fields; the clamp only keeps a block left
// by someone else from shifting out of range.
int64_t PowerOfTwo(int16_t bits) {
  if (bits < 0) bits = 0;
  if (bits > 30) bits = 30;
  return int64_t{1} << bits;
}

void StoreEstimate(PluginState* state) {
  const DocInfo* info = DocInfoOf(state);
  const int64_t low = 3 * PowerOfTwo(info->globalTableBits) + kEstimateFixedBytes;
  const int64_t wordsPerRow =
      (int64_t{info->screenWidth} * (PowerOfTwo(info->colorResolution) + 1) + 15) / 16;
  int64_t high = low + int64_t{info->screenHeight} * 2 * wordsPerRow;
  if (high > INT32_MAX) high = INT32_MAX;
  state->host->estimateLow = static_cast<int32_t>(low);
  state->host->estimateHigh = static_cast<int32_t>(high);
}

}  // namespace

bool HasSaveableSize(const HostBlock* host) {
  return host->columnCount > 0 && host->rowCount > 0;
}

void AnalyzeColors(PluginState* state) {
  const HostBlock* host = state->host;
  int16_t usedColors = 0;
  uint8_t paddingIndex = 0;
  switch (host->colorMode) {
    case MODE_BITMAP:
      usedColors = kBitmapColors;
      break;
    case MODE_GRAYSCALE:
      usedColors = kGrayscaleColors;
      break;
    case MODE_INDEXED:
      usedColors = CountIndexedColors(host);
      paddingIndex = PaddingIndex(host);
      break;
    default:
      state->result = ERR_UNSUPPORTED;
      return;
  }
  if (!HasSaveableSize(host)) {
    state->result = kEmptyImage;
    return;
  }
  state->write.usedColors = usedColors;
  state->write.paddingIndex = paddingIndex;

  DocInfo* info = DocInfoOf(state);
  info->screenWidth = static_cast<uint16_t>(host->columnCount);
  info->screenHeight = static_cast<uint16_t>(host->rowCount);
  info->needsBackdrop = 0;
  info->expandToRgb = 0;
  info->hasGlobalTable = 1;
  info->backgroundIndex = 0;
  info->aspectByte = 0;
  info->reserved = 0;
  info->totalRows = host->rowCount;
  info->fileSize = 0;
  info->globalTableOffset = 0;
  info->firstBlockOffset = 0;

  const int16_t bits = host->colorMode == MODE_BITMAP ? 1 : BitsForColors(usedColors);
  info->colorResolution = bits;
  info->globalTableBits = bits;
}

int16_t PrepareOptions(PluginState* state) {
  state->host->memoryRequest = 0;
  state->host->bandData = nullptr;
  return state->result;
}

int16_t BeginOptions(PluginState* state) {
  state->host->bandData = nullptr;
  if (state->host->docInfoHandle != nullptr || EnsureDocInfo(state) == 0) AnalyzeColors(state);
  return state->result;
}

int16_t BeginEstimate(PluginState* state) {
  state->host->bandData = nullptr;
  // A host that skipped options-begin gets the block options-begin would
  // have made; without one there is nothing to estimate from.
  if (state->host->docInfoHandle == nullptr && EnsureDocInfo(state) != 0) return state->result;
  AnalyzeColors(state);
  StoreEstimate(state);
  return state->result;
}

}  // namespace zerov
