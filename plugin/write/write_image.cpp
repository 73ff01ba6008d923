#include <cstdint>
#include <cstring>

#include "entry/call_sequence.h"
#include "entry/run_resources.h"
#include "host/gif_blocks.h"
#include "host/imports.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "quirks.h"
#include "write/write.h"

namespace zerov {
namespace {

constexpr int kBitmapRowAlignBits = 16;  // bitmap rows are padded to whole 16-bit words

// Records the outcome of a write call in the save's sticky failure, so that
// later calls of the same save (above all write-end) still report it.
void RecordSaveFailure(PluginState* state, bool atBegin) {
  if (state->saveFailure == 0 && IsSaveFailure(state->result, atBegin)) {
    state->saveFailure = state->result;
  }
}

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
  const uint8_t replacement = state->paddingIndex;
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
    const int16_t bufferFailure = TakeFileBuffer(state);
    if (kWriteNeedsFileBuffer && bufferFailure != 0) {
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
  EncoderStart(Deref<LzwCodec>(state->codec), state->codeSize, state->selfHandle);
}

void BeginWriteSteps(PluginState* state) {
  HostBlock* host = state->host;
  state->saveFailure = 0;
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

void PrepareWrite(PluginState* state) {
  HostBlock* host = state->host;
  // Every handle begin takes: the info block when the host skipped the
  // options step, the encoder's codec (record, hash and string tables) and
  // the file buffer. The band buffer comes from the buffer services.
  const int32_t infoBytes = host->docInfoHandle == nullptr ? static_cast<int32_t>(sizeof(DocInfo)) : 0;
  host->memoryRequest = infoBytes + CodecBytes(false) + FileBufferRecordBytes();
  host->bandData = nullptr;
}

void BeginWrite(PluginState* state) {
  ReleaseRunning(state);
  BeginWriteSteps(state);
  SettleFileBuffer(state);
  RecordSaveFailure(state, true);
  state->running = RunningAfter(static_cast<Running>(state->running), SEL_WRITE_BEGIN, state->result);
}

void ContinueWrite(PluginState* state) {
  state->result = state->saveFailure;
  const DocInfo* info = DocInfoOf(state);
  LzwCodec* codec = Deref<LzwCodec>(state->codec);
  const bool cancelled = !EncodeBand(state, codec, info);
  if (!cancelled) NameNextBand(state, info);
  // The buffered bytes go out before the call returns, so that a failed
  // write is this call's failure, as it would be unbuffered. It is recorded
  // before a cancel replaces the result: the rows encoded so far may have
  // failed to reach the file, and write-end must not then report success.
  SettleFileBuffer(state);
  RecordSaveFailure(state, false);
  if (cancelled) state->result = RESULT_CANCELLED;
}

void EndWrite(PluginState* state) {
  // After a failed begin the file is not finished: nothing more is written.
  if (state->running == RUNNING_WRITE) {
    LzwCodec* codec = Deref<LzwCodec>(state->codec);
    // The last codes may fill a sub-block and fail to write it; the encoder's
    // own status must not hide that.
    SetResultIfClear(state, EncoderFinish(codec));
    FlushPackedCodes(codec);
    WriteByte(state, kBlockTerminator);
    WriteByte(state, kTrailer);
  }
  // Writes out what the file buffer collected, so its failure counts too.
  ReleaseRunning(state);
  state->running = RunningAfter(static_cast<Running>(state->running), SEL_WRITE_END, state->result);
  RecordSaveFailure(state, false);
  if (state->saveFailure != 0) state->result = state->saveFailure;
}

}  // namespace zerov
