#include <cstring>

#include "entry/call_sequence.h"
#include "entry/run_resources.h"
#include "host/gif_blocks.h"
#include "host/imports.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "quirks.h"
#include "read/read.h"

namespace zerov {
namespace {

constexpr int32_t kDpi72 = 0x00480000;  // 72 dpi, 16.16 fixed point

void SetDelivery(HostBlock* host, const DocInfo* info) {
  host->bitDepth = 8;
  host->planeStride = 1;
  host->firstPlane = 0;
  if (info->expandToRgb) {
    host->colorMode = MODE_RGB;
    host->planeCount = 3;
    host->channelOrder[0] = 0;
    host->channelOrder[1] = 1;
    host->channelOrder[2] = 2;
    host->pixelStride = 3;
    host->lastPlane = 2;
    host->rowStride = 3 * static_cast<int32_t>(info->screenWidth);
  } else {
    host->colorMode = MODE_INDEXED;
    host->planeCount = 1;
    host->pixelStride = 1;
    host->lastPlane = 0;
    host->rowStride = info->screenWidth;
  }
}

void PaintBackdrop(PluginState* state, const DocInfo* info) {
  HostBlock* host = state->host;
  const int32_t pixels = state->rowsPerBand * static_cast<int32_t>(info->screenWidth);
  const uint8_t index = static_cast<uint8_t>(info->backgroundIndex);
  uint8_t* out = state->bandPixels;
  if (host->colorMode == MODE_RGB) {
    const uint8_t red = host->paletteRed[index];
    const uint8_t green = host->paletteGreen[index];
    const uint8_t blue = host->paletteBlue[index];
    for (int32_t i = 0; i < pixels; ++i, out += 3) {
      out[0] = red;
      out[1] = green;
      out[2] = blue;
    }
  } else {
    std::memset(out, index, static_cast<size_t>(pixels));
  }
}

}  // namespace

void PrepareRead(PluginState* state) {
  HostBlock* host = state->host;
  // Every handle begin takes: the info block unless the host hands one back,
  // the file buffer, and the decoder's codec (record and string table). The
  // band buffer comes from the buffer services, not from this memory.
  const int32_t infoBytes = host->docInfoHandle == nullptr ? static_cast<int32_t>(sizeof(DocInfo)) : 0;
  host->memoryRequest = infoBytes + FileBufferRecordBytes(kReadFileBufferBytes) + CodecBytes(true);
  host->bandData = nullptr;
}

namespace {

void ReadColorTableWith(PluginState* state, int bits, void (*read)(PluginState*, void*, int32_t)) {
  HostBlock* host = state->host;
  // A handed-back info block can carry any table size; the palette has 256 entries.
  if (bits < 0) bits = 0;
  if (bits > 8) bits = 8;
  const int entries = 1 << bits;
  uint8_t table[256 * kColorEntryBytes];
  // One transfer for the whole table: every file read is a system call. A
  // short read leaves the rest of the table black.
  std::memset(table, 0, sizeof table);
  read(state, table, entries * kColorEntryBytes);
  // Four entries at a time: three 4-byte words of red, green, blue
  // triples become a word of each channel.
  int i = 0;
  for (; i + 4 <= entries; i += 4) {
    uint32_t w[3];
    std::memcpy(w, table + i * kColorEntryBytes, sizeof w);
    const uint32_t red = (w[0] & 0xFF) | (w[0] >> 16 & 0xFF00) | (w[1] & 0xFF0000) | (w[2] << 16 & 0xFF000000u);
    const uint32_t green = (w[0] >> 8 & 0xFF) | (w[1] << 8 & 0xFF00) | (w[1] >> 8 & 0xFF0000) | (w[2] << 8 & 0xFF000000u);
    const uint32_t blue = (w[0] >> 16 & 0xFF) | (w[1] & 0xFF00) | (w[2] << 16 & 0xFF0000) | (w[2] & 0xFF000000u);
    std::memcpy(host->paletteRed + i, &red, 4);
    std::memcpy(host->paletteGreen + i, &green, 4);
    std::memcpy(host->paletteBlue + i, &blue, 4);
  }
  for (; i < entries; ++i) {
    host->paletteRed[i] = table[i * 3];
    host->paletteGreen[i] = table[i * 3 + 1];
    host->paletteBlue[i] = table[i * 3 + 2];
  }
  const size_t rest = static_cast<size_t>(256 - entries);
  std::memset(host->paletteRed + entries, 0, rest);
  std::memset(host->paletteGreen + entries, 0, rest);
  std::memset(host->paletteBlue + entries, 0, rest);
}

}  // namespace

void ReadColorTable(PluginState* state, int bits) { ReadColorTableWith(state, bits, ReadBlock); }

void ReadColorTableAlone(PluginState* state, int bits) { ReadColorTableWith(state, bits, ReadBlockAlone); }

namespace {

// Validates the file reference and takes the inventory: the info block the
// host handed back, or a scan into a new one. False when begin ends.
bool TakeInventory(PluginState* state) {
  HostBlock* host = state->host;
  if (!ValidateFileReference(state)) return false;
  const bool handedBack = host->docInfoHandle != nullptr;
  if (!handedBack && EnsureDocInfo(state) != 0) return false;
  const int16_t bufferFailure = TakeFileBuffer(state, kReadFileBufferBytes);
  if (kReadNeedsFileBuffer && bufferFailure != 0) {
    state->result = bufferFailure;
    return false;
  }
  NoteFilePosition(state, 0);  // where the check left the file
  if (!handedBack) ScanGifFile(state);
  return state->result == 0;
}

// Checked here, not only in the scan, because a handed-back info block
// skips the scan and every layout below divides by these sizes.
bool CanvasUsable(PluginState* state, const DocInfo* info) {
  if (info->screenWidth > kMaxHostExtent || info->screenHeight > kMaxHostExtent) {
    state->result = kCanvasTooLarge;
    return false;
  }
  if (info->screenWidth == 0 || info->screenHeight == 0) {
    state->result = kEmptyCanvas;
    return false;
  }
  return true;
}

// The canvas as the host is told it: size, an empty band, the resolution
// when the file gives an aspect.
void ReportCanvas(HostBlock* host, const DocInfo* info) {
  host->rowCount = static_cast<int16_t>(info->screenHeight);
  host->columnCount = static_cast<int16_t>(info->screenWidth);
  host->bandTop = 0;
  host->bandLeft = 0;
  host->bandBottom = 0;
  host->bandRight = 0;
  if (info->aspectByte != 0) {
    host->horizontalDpi = kDpi72;
    host->verticalDpi = (info->aspectByte * 9 + 135) * (1 << 13);
  }
}

// The global palette, the position the first continue starts from, and the
// first backdrop band when the canvas needs one.
void StartDelivery(PluginState* state, const DocInfo* info) {
  HostBlock* host = state->host;
  // The table is this call's last read: the search of the first continue
  // reads it again (the host may change its palette in between).
  if (info->hasGlobalTable) {
    SeekToTested(state, info->globalTableOffset);
    ReadColorTableAlone(state, info->globalTableBits);
  }
  state->rowsDone = 0;
  if (state->result != 0) return;

  SeekToTested(state, info->firstBlockOffset);
  state->nextBlockPos = info->firstBlockOffset;
  if (!info->needsBackdrop) {
    state->phase = PHASE_SEARCH;
    return;
  }
  state->phase = PHASE_BACKDROP;
  host->bandRight = static_cast<int16_t>(info->screenWidth);
  host->bandBottom = state->rowsPerBand;
  state->rowsDone = state->rowsPerBand;
  PaintBackdrop(state, info);
}

void BeginReadSteps(PluginState* state) {
  HostBlock* host = state->host;
  host->bandData = nullptr;
  if (!TakeInventory(state)) return;
  const DocInfo* info = DocInfoOf(state);
  if (!CanvasUsable(state, info)) return;

  // Each of the next three failures goes on to the others' steps, the last
  // one setting the result; the codec, if any, stays for EndRead.
  state->codec = CodecCreate(host, true);
  if (state->codec == nullptr) state->result = AllocationFailureCode(MemError());
  SetDelivery(host, info);
  if ((host->acceptedModes & (1 << host->colorMode)) == 0) state->result = ERR_UNSUPPORTED;
  ReportCanvas(host, info);
  if (state->result == 0) {
    state->rowsPerBand =
        BandRows(ReadRowsHeldIn16Bits(kBandBufferBytes / host->rowStride), info->screenHeight);
    state->result = TakeBandBuffer(state);
  }
  if (state->result != 0) {
    ReleaseBandBuffer(state);
    host->bandData = nullptr;
    return;
  }
  host->bandData = state->bandPixels;
  StartDelivery(state, info);
}

}  // namespace

void BeginRead(PluginState* state) {
  ReleaseRunning(state);
  BeginReadSteps(state);
  const int16_t outcome = state->result;
  // A failed begin keeps no file buffer (only the codec, for EndRead).
  if (outcome != 0) {
    ReleaseFileBuffer(state);
  } else {
    SettleFileBuffer(state);
  }
  // The read runs once its steps succeeded, whatever settling the file
  // buffer then reports.
  state->running = RunningAfter(static_cast<Running>(state->running), SEL_READ_BEGIN, outcome);
}

void EndRead(PluginState* state) {
  ReleaseRunning(state);
  state->running = RunningAfter(static_cast<Running>(state->running), SEL_READ_END, state->result);
}

}  // namespace zerov
