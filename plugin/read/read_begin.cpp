#include <cstring>

#include "entry/running.h"
#include "gif/gif_blocks.h"
#include "host/imports.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "read/read.h"

namespace zerov {
namespace {

// The band buffer holds as many whole rows as fit here (at least one).
constexpr int32_t kBandBufferBytes = 65536;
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

// Rows per band as the host block carries them: the quotient is held in 16
// bits, so 1- and 2-byte rows (quotients 65536 and 32768) wrap to values
// below 1 and get one row per band.
int16_t RowsPerBand(int32_t rowStride, int32_t screenHeight) {
  int16_t rows = static_cast<int16_t>(kBandBufferBytes / rowStride);
  if (rows < 1) rows = 1;
  if (rows > screenHeight) rows = static_cast<int16_t>(screenHeight);
  return rows;
}

void AllocateBandBuffer(PluginState* state, int32_t screenHeight) {
  HostBlock* host = state->host;
  state->rowsPerBand = RowsPerBand(host->rowStride, screenHeight);
  state->result = host->bufferServices->allocBuffer(state->rowsPerBand * host->rowStride,
                                                    &state->bandBufferId);
  if (state->result != 0) return;
  // A granted buffer without an id is no buffer: there would be nowhere to
  // put pixels, and an empty transfer must not pass for a finished read.
  if (state->bandBufferId == 0) {
    state->result = ERR_NO_MEMORY;
    return;
  }
  state->bandPixels = static_cast<uint8_t*>(host->bufferServices->lockBuffer(state->bandBufferId, 1));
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
  host->memoryRequest = infoBytes + FileBufferRecordBytes() + CodecBytes(true);
  host->bandData = nullptr;
}

void ReadColorTable(PluginState* state, int bits) {
  HostBlock* host = state->host;
  // A handed-back info block can carry any table size; the palette has 256 entries.
  if (bits < 0) bits = 0;
  if (bits > 8) bits = 8;
  const int entries = 1 << bits;
  uint8_t table[256 * kColorEntryBytes] = {};
  // One transfer for the whole table: every file read is a system call.
  ReadBlock(state, table, entries * kColorEntryBytes);
  for (int i = 0; i < 256; ++i) {
    const bool inTable = i < entries;
    host->paletteRed[i] = inTable ? table[i * 3] : 0;
    host->paletteGreen[i] = inTable ? table[i * 3 + 1] : 0;
    host->paletteBlue[i] = inTable ? table[i * 3 + 2] : 0;
  }
}

namespace {

void BeginReadSteps(PluginState* state) {
  HostBlock* host = state->host;
  host->bandData = nullptr;

  state->file = SeekTo(host->fileRef, 0) == -1 ? 0 : host->fileRef;
  if (state->file == 0) {
    state->result = ERR_NO_MEMORY;
    return;
  }
  const bool handedBack = host->docInfoHandle != nullptr;
  if (!handedBack && EnsureDocInfo(state) != 0) return;
  // Without the buffer the read goes on unbuffered, one platform call per
  // transfer, as the byte I/O is documented to work.
  TakeFileBuffer(state);
  if (!handedBack) ScanGifFile(state);
  if (state->result != 0) return;

  // Checked here, not only in the scan, because a handed-back info block
  // skips the scan and every layout below divides by these sizes.
  const DocInfo* info = DocInfoOf(state);
  if (info->screenWidth > kMaxHostExtent || info->screenHeight > kMaxHostExtent) {
    state->result = ERR_UNSUPPORTED;
    return;
  }
  if (info->screenWidth == 0 || info->screenHeight == 0) {
    state->result = ERR_BAD_GIF;
    return;
  }

  state->codec = CodecCreate(host, true);
  if (state->codec == nullptr) {
    state->result = MemError();
    if (state->result == 0) state->result = ERR_NO_MEMORY;  // never let a failure read as success
  }

  SetDelivery(host, info);
  if ((host->acceptedModes & (1 << host->colorMode)) == 0) state->result = ERR_UNSUPPORTED;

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

  if (state->result == 0) AllocateBandBuffer(state, info->screenHeight);
  if (state->result != 0) {
    // The codec, if any, stays for EndRead.
    ReleaseBandBuffer(state);
    host->bandData = nullptr;
    return;
  }
  host->bandData = state->bandPixels;

  if (info->hasGlobalTable) {
    SeekToTested(state, info->globalTableOffset);
    ReadColorTable(state, info->globalTableBits);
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

}  // namespace

void BeginRead(PluginState* state) {
  ReleaseRunning(state);
  BeginReadSteps(state);
  // A failed begin keeps no file buffer (only the codec, for EndRead).
  if (state->result != 0) {
    ReleaseFileBuffer(state);
    state->running = RUNNING_FAILED_READ;
  } else {
    SettleFileBuffer(state);
    state->running = RUNNING_READ;
  }
}

void EndRead(PluginState* state) {
  if (!CallAllowed(state, RUNNING_READ, RUNNING_FAILED_READ)) return;
  ReleaseRunning(state);
}

}  // namespace zerov
