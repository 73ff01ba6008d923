#include <cstdint>

#include "host/gif_blocks.h"
#include "io/byte_io.h"
#include "write/write.h"

namespace zerov {
namespace {

constexpr uint8_t kImageFlagsNone = 0;  // no local table, no interlace
constexpr uint16_t kMinCodeSize = 2;    // GIF's smallest LZW minimum code size

constexpr int kMaxTableEntries = 256;
constexpr uint8_t kBlack = 0;
constexpr uint8_t kWhite = 255;

uint8_t* PutWord(uint8_t* out, int32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  return out + 2;
}

// Both size fields hold bits - 1, the sort flag stays clear. Fields 1..8 give
// the flag plus both size fields; other values wrap modulo 256 the same way,
// so a block that no analysis filled still yields a defined byte.
uint8_t ScreenPackedByte(const DocInfo* info) {
  const int packed = kGlobalTableFlag + ((info->colorResolution - 1) << kColorResolutionShift) +
                     (info->globalTableBits - 1);
  return static_cast<uint8_t>(packed & 0xFF);
}

// Grey level i of an evenly spaced ramp of `colors` levels from 0 to 255,
// rounded to nearest.
uint8_t RampLevel(int i, int colors) {
  if (colors <= 1) return kBlack;
  return static_cast<uint8_t>((255 * i + (colors - 1) / 2) / (colors - 1));
}

// Builds the global colour table into `table` (3 bytes per entry); returns
// its size in bytes.
int32_t BuildColorTable(const PluginState* state, int entries, uint8_t* table) {
  const HostBlock* host = state->host;
  if (host->colorMode == MODE_INDEXED) {
    for (int i = 0; i < entries; ++i) {
      table[3 * i] = host->paletteRed[i];
      table[3 * i + 1] = host->paletteGreen[i];
      table[3 * i + 2] = host->paletteBlue[i];
    }
    return kColorEntryBytes * entries;
  }
  // Grayscale is a ramp from black; a bitmap (and any other mode) the
  // inverted ramp, since a set bitmap bit means black.
  const bool inverted = host->colorMode != MODE_GRAYSCALE;
  int colors = state->usedColors;
  if (colors > kMaxTableEntries) colors = kMaxTableEntries;
  if (colors < 0) colors = 0;
  int written = 0;
  for (; written < colors; ++written) {
    const uint8_t level = RampLevel(written, colors);
    const uint8_t value = inverted ? static_cast<uint8_t>(kWhite - level) : level;
    table[3 * written] = table[3 * written + 1] = table[3 * written + 2] = value;
  }
  for (; written < entries; ++written) {
    table[3 * written] = table[3 * written + 1] = table[3 * written + 2] = kBlack;
  }
  return kColorEntryBytes * written;
}

}  // namespace

int16_t WriteGifHead(PluginState* state) {
  DocInfo* info = DocInfoOf(state);

  uint8_t screen[kSignatureSize + kScreenDescriptorSize];
  for (size_t i = 0; i < sizeof kSignature87a; ++i) screen[i] = kSignature87a[i];
  uint8_t* out = screen + sizeof kSignature87a;
  out = PutWord(out, info->screenWidth);
  out = PutWord(out, info->screenHeight);
  *out++ = ScreenPackedByte(info);
  *out++ = static_cast<uint8_t>(info->backgroundIndex);
  *out++ = static_cast<uint8_t>(info->aspectByte);
  WriteBlock(state, screen, sizeof screen);

  info->globalTableOffset = Tell(state->file);
  int bits = info->globalTableBits;
  if (bits < 0) bits = 0;
  if (bits > 8) bits = 8;  // the host palette has 256 entries
  uint8_t table[kColorEntryBytes * kMaxTableEntries];
  WriteBlock(state, table, BuildColorTable(state, 1 << bits, table));
  info->firstBlockOffset = Tell(state->file);

  state->imgLeft = 0;
  state->imgTop = 0;
  state->imgWidth = info->screenWidth;
  state->imgHeight = static_cast<int16_t>(info->screenHeight);
  state->imgRight = static_cast<int16_t>(state->imgWidth);
  state->imgBottom = state->imgHeight;

  uint16_t codeSize = static_cast<uint16_t>(info->colorResolution);
  if (codeSize < kMinCodeSize) codeSize = kMinCodeSize;
  state->codeSize = codeSize;

  uint8_t image[kImageDescriptorSize + 1];
  out = image;
  *out++ = kImageIntroducer;
  out = PutWord(out, state->imgLeft);
  out = PutWord(out, state->imgTop);
  out = PutWord(out, state->imgWidth);
  out = PutWord(out, state->imgHeight);
  *out++ = kImageFlagsNone;
  *out++ = static_cast<uint8_t>(codeSize);
  WriteBlock(state, image, sizeof image);
  return state->result;
}

}  // namespace zerov
