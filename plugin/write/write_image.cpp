#include <cstdint>
#include <cstring>

#include "host/gif_blocks.h"
#include "host/imports.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "quirks.h"
#include "state/band_buffer.h"
#include "write/write.h"

namespace zerov {
namespace {

constexpr int kBitmapRowAlignBits = 16;  // bitmap rows are padded to whole 16-bit words

int32_t RowStrideFor(const HostBlock* host) {
  if (host->colorMode == MODE_BITMAP) {
    const int32_t words = (host->columnCount + kBitmapRowAlignBits - 1) / kBitmapRowAlignBits;
    return 2 * words;
  }
  return host->columnCount;
}

void SetBandLayout(HostBlock* host) {
  host->planeCount = 1;
  host->planeStride = 1;
  host->firstPlane = 0;
  host->lastPlane = 0;
  host->pixelStride = 1;
  host->rowStride = RowStrideFor(host);
  host->bitDepth = host->colorMode == MODE_BITMAP ? 1 : 8;
}

// Takes the band buffer; on failure the result is the allocator's code (or
// kBufferWithoutId) and no buffer is held.
void AllocateBand(PluginState* state) {
  HostBlock* host = state->host;
  state->rowsPerBand = BandRows(kBandBufferBytes / host->rowStride, host->rowCount);
  state->result = TakeBandBuffer(state);
  if (state->result == 0) host->bandData = state->bandPixels;
}

// Rows are turned into indices a chunk at a time so that the encoder's bulk
// entry sees long runs; a chunk this size stays below a stack page.
constexpr int32_t kIndexChunk = 1024;

// Rows of fewer bits than a byte per pixel: an index beyond the table the
// head wrote would be beyond the code size, so it becomes `replacement`, an
// index inside the table with the same colour (IndexInTable).
void EncodeRowClamped(LzwCodec* codec, const uint8_t* row, int32_t width, uint8_t maxIndex,
                      uint8_t replacement) {
  uint8_t chunk[kIndexChunk];
  for (int32_t done = 0; done < width;) {
    int32_t count = width - done;
    if (count > kIndexChunk) count = kIndexChunk;
    for (int32_t i = 0; i < count; ++i) chunk[i] = IndexInTable(row[done + i], maxIndex, replacement);
    EncoderPutPixels(codec, chunk, count);
    done += count;
  }
}

// The eight pixels of a bitmap byte, bit 7 first, one index per byte.
struct BitUnpackTable {
  uint8_t pixels[256][8];
  constexpr BitUnpackTable() : pixels() {
    for (int byte = 0; byte < 256; ++byte) {
      for (int k = 0; k < 8; ++k) pixels[byte][k] = static_cast<uint8_t>((byte >> (7 - k)) & 1);
    }
  }
};

// Bitmap rows: 8 pixels per byte, bit 7 first; the padding bits after
// `width` are not pixels.
void EncodeRowBits(LzwCodec* codec, const uint8_t* row, int32_t width) {
  static constexpr BitUnpackTable kUnpack;
  uint8_t chunk[kIndexChunk];  // a multiple of 8, so chunks start on a byte
  for (int32_t done = 0; done < width;) {
    int32_t count = width - done;
    if (count > kIndexChunk) count = kIndexChunk;
    const uint8_t* bytes = row + done / 8;
    // Whole bytes, the last one's padding included: the encoder takes only `count`.
    for (int32_t i = 0; i < count; i += 8) std::memcpy(chunk + i, kUnpack.pixels[bytes[i >> 3]], 8);
    EncoderPutPixels(codec, chunk, count);
    done += count;
  }
}

enum class RowKind { kFullDepth, kClamped, kBits };

// Encodes the band's rows with one cancel check and one progress report per
// row. Returns false when the host cancelled; the caller sets the result 1.
bool EncodeBand(PluginState* state, LzwCodec* codec, const DocInfo* info) {
  HostBlock* host = state->host;
  RowKind kind = RowKind::kBits;
  uint8_t maxIndex = 0;
  if (host->colorMode != MODE_BITMAP) {
    const int bits = info->colorResolution;
    maxIndex = static_cast<uint8_t>(bits >= 8 ? 255 : (1 << bits) - 1);
    kind = bits >= 8 ? RowKind::kFullDepth : RowKind::kClamped;
  }
  const uint8_t replacement = state->write.paddingIndex;
  const int32_t width = state->imgWidth;
  const int32_t stride = host->rowStride;
  const uint8_t* row = state->bandPixels;
  for (int16_t r = 0; r < state->bandRows; ++r, row += stride) {
    if (host->cancelCheck()) return false;
    switch (kind) {
      case RowKind::kFullDepth:  // every byte is a valid index
        EncoderPutPixels(codec, row, width);
        break;
      case RowKind::kClamped:
        EncodeRowClamped(codec, row, width, maxIndex, replacement);
        break;
      case RowKind::kBits:
        EncodeRowBits(codec, row, width);
        break;
    }
    state->rowsDone += 1;
    host->progressReport(state->rowsDone, info->totalRows);
  }
  return true;
}

void NameNextBand(PluginState* state, const DocInfo* info) {
  HostBlock* host = state->host;
  int32_t rows = info->screenHeight - state->rowsDone;
  if (rows > state->rowsPerBand) rows = state->rowsPerBand;
  if (rows < 0) rows = 0;
  state->bandRows = static_cast<int16_t>(rows);
  host->bandTop = static_cast<int16_t>(state->rowsDone);
  host->bandBottom = static_cast<int16_t>(state->rowsDone + rows);
  if (rows == 0) host->bandData = nullptr;
}

// The encoder's codec and the file buffer, taken after the head, so that a
// refused codec leaves the head alone in the file. On failure neither is
// held, nor the band buffer, and bandData is null.
void TakeEncoder(PluginState* state) {
  HostBlock* host = state->host;
  state->codec = CodecCreate(host, false);
  int16_t failure = state->codec == nullptr ? AllocationFailureCode(MemError()) : 0;
  if (failure == 0) {
    // Unlike a read, a save without its file buffer fails, as it always has.
    const int16_t bufferFailure = TakeFileBuffer(state);
    if (bufferFailure != 0) {
      failure = bufferFailure;
      CodecDestroy(host, state->codec);
      state->codec = nullptr;
    }
  }
  if (failure != 0) {
    state->result = failure;
    ReleaseBandBuffer(state);
    host->bandData = nullptr;
    return;
  }
  EncoderStart(Deref<LzwCodec>(state->codec), state->write.codeSize, state->selfHandle);
}

void BeginWriteSteps(PluginState* state) {
  HostBlock* host = state->host;
  state->write.saveFailure = 0;
  // The empty image is refused before the analysis, which would otherwise
  // let the head writer run on the old info block.
  if (!HasSaveableSize(host)) {
    state->result = kEmptyImage;
    return;
  }
  if (host->docInfoHandle == nullptr && EnsureDocInfo(state) != 0) return;
  AnalyzeColors(state);
  if (!ValidateFileReference(state)) return;
  if (WriteGifHead(state) != 0) return;

  SetBandLayout(host);
  // A refused band buffer does not stop the steps below, which may replace
  // its code with their own; what they take stays for write-end to release.
  AllocateBand(state);
  state->rowsDone = 0;
  state->bandRows = state->rowsPerBand;
  host->bandTop = 0;
  host->bandLeft = 0;
  host->bandBottom = state->bandRows;
  host->bandRight = host->columnCount;
  TakeEncoder(state);
}

}  // namespace

int16_t PrepareWrite(PluginState* state) {
  HostBlock* host = state->host;
  // Every handle begin takes: the info block when the host skipped the
  // options step, the encoder's codec (record, hash and string tables) and
  // the file buffer. The band buffer comes from the buffer services.
  const int32_t infoBytes = host->docInfoHandle == nullptr ? static_cast<int32_t>(sizeof(DocInfo)) : 0;
  host->memoryRequest = infoBytes + CodecBytes(false) + FileBufferRecordBytes();
  host->bandData = nullptr;
  return state->result;
}

int16_t BeginWrite(PluginState* state) {
  BeginWriteSteps(state);
  return RESULT_OK;
}

int16_t ContinueWrite(PluginState* state) {
  const DocInfo* info = DocInfoOf(state);
  LzwCodec* codec = Deref<LzwCodec>(state->codec);
  const bool cancelled = !EncodeBand(state, codec, info);
  if (!cancelled) NameNextBand(state, info);
  return cancelled ? RESULT_CANCELLED : RESULT_OK;
}

int16_t EndWrite(PluginState* state) {
  // After a failed begin the file is not finished: nothing more is written.
  if (state->running == Running::kWrite) {
    LzwCodec* codec = Deref<LzwCodec>(state->codec);
    // The last codes may fill a sub-block and fail to write it; the encoder's
    // own status must not hide that.
    SetResultIfClear(state, EncoderFinish(codec));
    FlushPackedCodes(codec);
    WriteByte(state, kBlockTerminator);
    WriteByte(state, kTrailer);
  }
  return RESULT_OK;
}

// Each call starts with a clear result, so the save keeps its first failure
// for the calls after it, above all write-end. Any nonzero result counts: at
// write-begin an allocator's positive code too; later calls meet only
// negative ones, since the host's cancel comes as the outcome and replaces
// the result only after the failure is recorded (the rows encoded before it
// may have failed to reach the file).
int16_t SettleSaveCall(PluginState* state, int16_t outcome) {
  if (state->write.saveFailure == 0) state->write.saveFailure = state->result;
  state->result = outcome == RESULT_CANCELLED ? static_cast<int16_t>(RESULT_CANCELLED) : state->write.saveFailure;
  return state->result;
}

}  // namespace zerov
