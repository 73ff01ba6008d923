#include <cstring>

#include "host/gif_blocks.h"
#include "host/read_rules.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "quirks.h"
#include "read/block_walk.h"
#include "read/read.h"

namespace zerov {
namespace {

struct InterlacePass {
  int16_t firstRow;  // from the image's top
  int16_t step;
};
// Indexed by interlacePass - 1.
constexpr InterlacePass kInterlacePasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
constexpr int16_t kLastInterlacePass = 4;
constexpr int16_t kInterlaceDone = 5;

bool CancelRequested(PluginState* state) {
  if (!state->host->cancelCheck()) return false;
  state->result = RESULT_CANCELLED;
  return true;
}

void ReportProgress(PluginState* state, const DocInfo* info) {
  state->host->progressReport(state->rowsDone, info->totalRows);
}

// Refusing an image ends the read: a host that goes on after the refusal
// would otherwise meet the same descriptor again at every call.
void RefuseImage(PluginState* state, int16_t code) {
  state->result = code;
  state->read.phase = ReadPhase::kFinished;
  state->host->bandData = nullptr;
}

// Phase 0: moves the backdrop band down. True when the backdrop is complete
// and the call goes on with the search.
bool MoveBackdropBand(PluginState* state, const DocInfo* info) {
  HostBlock* host = state->host;
  int32_t rows = static_cast<int32_t>(info->screenHeight) - host->bandBottom;
  if (rows > state->rowsPerBand) rows = state->rowsPerBand;
  state->bandRows = static_cast<int16_t>(rows);
  bool done = rows <= 0;
  if (!done) {
    host->bandTop = host->bandBottom;
    host->bandBottom = static_cast<int16_t>(host->bandBottom + rows);
  } else {
    state->read.phase = ReadPhase::kSearch;
  }
  state->rowsDone = AddRows(state->rowsDone, state->bandRows);
  ReportProgress(state, info);
  return done;
}

// The image search's side of the block walk: from nextBlockPos to the next
// image descriptor, testing for a cancel before each block.
class ImageSearch {
 public:
  explicit ImageSearch(PluginState* state) : state_(state) {}

  bool Walking() const { return state_->read.phase == ReadPhase::kSearch; }
  bool BeforeBlock() { return !CancelRequested(state_); }
  void SkipData() { SkipSubBlocks(state_); }
  void Image(const ImageDescriptor& image);
  void Trailer() { state_->read.phase = ReadPhase::kFinished; }
  void UnknownBlock() {
    state_->result = kSearchUnknownBlock;
    state_->read.phase = ReadPhase::kFinished;
  }

 private:
  PluginState* const state_;
};

// After the image descriptor: reads local table and code size, and arms the
// decoder. The same limits as the inventory apply, since a handed-back info
// block means the file was never scanned.
void ImageSearch::Image(const ImageDescriptor& image) {
  PluginState* state = state_;
  HostBlock* host = state->host;
  if (!FitsHostExtent(image.left, image.top, image.width, image.height)) {
    RefuseImage(state, kImageBeyondHostExtent);
    return;
  }
  if (image.flags & kLocalTableFlag) ReadColorTable(state, (image.flags & kTableSizeMask) + 1);
  const uint8_t codeSize = ReadByte(state);
  if (state->result != 0) return;
  if (codeSize > kLzwMaxRootBits) {
    RefuseImage(state, kCodeSizeTooLarge);
    return;
  }

  state->imgLeft = static_cast<int16_t>(image.left);
  state->imgTop = static_cast<int16_t>(image.top);
  state->imgWidth = static_cast<uint16_t>(image.width);
  state->imgHeight = static_cast<int16_t>(image.height);
  state->imgRight = static_cast<int16_t>(image.left + image.width);
  state->imgBottom = static_cast<int16_t>(image.top + image.height);
  DecoderStart(Deref<LzwCodec>(state->codec), codeSize, state->selfHandle);
  if (image.flags & kInterlaceFlag) {
    state->read.interlacePass = 1;
    host->bandTop = static_cast<int16_t>(image.top - kInterlacePasses[0].step);
  } else {
    state->read.interlacePass = 0;
    host->bandBottom = static_cast<int16_t>(image.top);
  }
  host->bandLeft = state->imgLeft;
  host->bandRight = state->imgRight;
  state->read.phase = ReadPhase::kImage;
}

// Phase 1: walks blocks from nextBlockPos. True when it reached an image or
// the end of the file with no failure, so the call goes on.
bool SearchNextImage(PluginState* state, const DocInfo* info) {
  // Each image starts from the global palette; a local table replaces it.
  // Both seeks are tested: past a failed one the search would read the
  // wrong bytes as palette or blocks and still report success.
  // The walk and the image's first rows read on from nextBlockPos in whole
  // buffers; the table reads ahead only into the first block after it.
  ReadAheadWholeBuffers(state);
  if (info->hasGlobalTable) {
    SeekToTested(state, info->globalTableOffset);
    if (state->result == 0) {
      const bool walkFollowsTable = state->read.nextBlockPos == info->firstBlockOffset;
      (walkFollowsTable ? ReadColorTable : ReadColorTableAlone)(state, info->globalTableBits);
    }
  }
  if (state->result == 0) SeekToTested(state, state->read.nextBlockPos);
  ImageSearch search(state);
  WalkBlocks(state, &search);
  return state->result == 0;
}

// The image's rows are all delivered. The decoder stops reading once it has
// every pixel, so sub-blocks it never needed (often just the end code) are
// still ahead: skip them with the terminator, or the search would take their
// length bytes for block introducers and lose every later image. Unless the
// code reader has met the terminator already: skipping then would eat the
// next block.
void FinishImage(PluginState* state) {
  const LzwCodec* codec = Deref<LzwCodec>(state->codec);
  if (!DecoderMetTerminator(codec)) SkipSubBlocks(state);
  // Data that ran out was reported by the call that met it (DecodeBandRows).
  if (DecoderStatus(codec) == LZW_BAD_CODE) SetResultIfClear(state, ERR_BAD_CODE);
  // The call ends here (its band is empty): settling now lets the seek back
  // over the read-ahead name the next block's position, which spares a
  // platform tell; the dispatcher's settle after the handler then finds
  // nothing left to do.
  state->read.nextBlockPos = SettleAndTell(state);
  state->read.phase = ReadPhase::kSearch;
}

void DeliverProgressiveBand(PluginState* state) {
  HostBlock* host = state->host;
  int32_t rows = static_cast<int32_t>(state->imgBottom) - host->bandBottom;
  if (rows > state->rowsPerBand) rows = state->rowsPerBand;
  if (rows < 0) rows = 0;
  state->bandRows = static_cast<int16_t>(rows);
  host->bandTop = host->bandBottom;
  host->bandBottom = static_cast<int16_t>(host->bandBottom + rows);
  if (rows > 0) {
    DecodeBandRows(state);
  } else {
    FinishImage(state);
  }
}

// One row per call, in the four passes of the interlace order. Rows are
// computed in 32 bits: near the 16-bit limit a step would wrap.
void DeliverInterlacedRow(PluginState* state) {
  HostBlock* host = state->host;
  const int32_t bottom = state->imgBottom;
  int32_t row = host->bandTop;
  if (state->read.interlacePass >= 1 && state->read.interlacePass <= kLastInterlacePass) {
    row += kInterlacePasses[state->read.interlacePass - 1].step;
  }
  while (row >= bottom && state->read.interlacePass <= kLastInterlacePass) {
    ++state->read.interlacePass;
    if (state->read.interlacePass <= kLastInterlacePass) {
      row = state->imgTop + kInterlacePasses[state->read.interlacePass - 1].firstRow;
    }
  }
  if (state->read.interlacePass > kLastInterlacePass) {
    state->read.interlacePass = kInterlaceDone;
    host->bandTop = 0;
    host->bandBottom = 0;
    state->bandRows = 0;
    FinishImage(state);
    return;
  }
  state->bandRows = 1;
  host->bandTop = static_cast<int16_t>(row);
  host->bandBottom = static_cast<int16_t>(row + 1);
  DecodeBandRows(state);
}

// RGB rows and dropped pixels pass through this many indices at a time.
constexpr int32_t kScratchPixels = 1024;

// The palette as one 4-byte entry per index: red, green, blue and a spare
// byte in memory order, so that a single store writes a pixel.
struct RgbEntries {
  uint32_t entry[kPaletteEntries];
};

void LoadRgbEntries(const HostBlock* host, RgbEntries* rgb) {
  for (int i = 0; i < kPaletteEntries; ++i) {
    const uint8_t bytes[4] = {host->paletteRed[i], host->paletteGreen[i], host->paletteBlue[i], 0};
    std::memcpy(&rgb->entry[i], bytes, sizeof bytes);
  }
}

// Each pixel is one 4-byte store 3 bytes on from the last: its spare byte
// lands on the next pixel's red, which that pixel's store then writes. The
// row's last pixel is stored as its 3 bytes alone, so nothing past the row
// is touched.
void DecodeRgbRow(LzwCodec* codec, const RgbEntries& rgb, uint8_t* out, int32_t count) {
  uint8_t indices[kScratchPixels];
  while (count > 0) {
    const int32_t n = count < kScratchPixels ? count : kScratchPixels;
    DecoderReadPixels(codec, indices, n);
    count -= n;
    const int32_t overlapping = count == 0 ? n - 1 : n;
    int32_t i = 0;
    for (; i + 4 <= overlapping; i += 4, out += 12) {
      std::memcpy(out, &rgb.entry[indices[i]], 4);
      std::memcpy(out + 3, &rgb.entry[indices[i + 1]], 4);
      std::memcpy(out + 6, &rgb.entry[indices[i + 2]], 4);
      std::memcpy(out + 9, &rgb.entry[indices[i + 3]], 4);
    }
    for (; i < overlapping; ++i, out += 3) std::memcpy(out, &rgb.entry[indices[i]], 4);
    if (count == 0) std::memcpy(out, &rgb.entry[indices[n - 1]], 3);
  }
}

// Pixels with no place in the band buffer still have to be decoded, to keep
// the code stream in step with the rows that do.
void DropPixels(LzwCodec* codec, int32_t count) {
  uint8_t indices[kScratchPixels];
  while (count > 0) {
    const int32_t n = count < kScratchPixels ? count : kScratchPixels;
    DecoderReadPixels(codec, indices, n);
    count -= n;
  }
}

}  // namespace

void DecodeBandRows(PluginState* state) {
  HostBlock* host = state->host;
  const DocInfo* info = DocInfoOf(state);
  LzwCodec* codec = Deref<LzwCodec>(state->codec);
  const bool rgb = host->colorMode == MODE_RGB;
  const int32_t pixelBytes = rgb ? 3 : 1;
  const int32_t rowStride = host->rowStride > 0 ? host->rowStride : 0;

  int32_t columns = static_cast<int32_t>(host->bandRight) - host->bandLeft;
  if (columns < 0) columns = 0;
  int32_t columnsKept = rowStride / pixelBytes;
  if (state->bandPixels == nullptr) columnsKept = 0;
  if (columnsKept > columns) columnsKept = columns;

  RgbEntries rgbEntries;
  if (rgb) LoadRgbEntries(host, &rgbEntries);

  const bool endedBefore = DecoderStatus(codec) == LZW_DATA_ENDED;
  const int32_t rows = static_cast<int32_t>(host->bandBottom) - host->bandTop;
  // Indexed rows that lie end to end in the band buffer, every pixel kept:
  // one decoder call for the whole band, which cuts no string at the end
  // of each row. The decoder gives the same pixels however its calls are cut.
  const bool wholeBand = !rgb && columns > 0 && columnsKept == columns && rowStride == columns &&
                         rows <= state->rowsPerBand;
  if (wholeBand) DecoderReadPixels(codec, state->bandPixels, rows * columns);
  for (int32_t r = 0; r < rows; ++r) {
    int32_t kept = 0;
    if (wholeBand) {
      kept = columns;
    } else if (r < state->rowsPerBand && columnsKept > 0) {
      uint8_t* out = state->bandPixels + r * rowStride;
      kept = columnsKept;
      if (rgb) {
        DecodeRgbRow(codec, rgbEntries, out, kept);
      } else {
        DecoderReadPixels(codec, out, kept);
      }
    }
    DropPixels(codec, columns - kept);
    state->rowsDone = AddRows(state->rowsDone, 1);
    ReportProgress(state, info);
  }
  // The image's data ran out in this band, the decoder giving 0 from there
  // on: reported by the call that meets it, in place of a -19 the code
  // reader's reads may have left.
  if (!endedBefore && DecoderStatus(codec) == LZW_DATA_ENDED) state->result = kImageDataEnded;
}

int16_t ContinueRead(PluginState* state) {
  if (CancelRequested(state)) return state->result;
  const DocInfo* info = DocInfoOf(state);
  bool goOn = true;
  while (goOn) {
    goOn = false;
    switch (state->read.phase) {
      case ReadPhase::kBackdrop:
        goOn = MoveBackdropBand(state, info);
        break;
      case ReadPhase::kSearch:
        goOn = SearchNextImage(state, info);
        break;
      case ReadPhase::kImage:
        if (state->read.interlacePass == 0) {
          DeliverProgressiveBand(state);
        } else {
          DeliverInterlacedRow(state);
        }
        break;
      case ReadPhase::kFinished:
      default:
        state->host->bandData = nullptr;
        break;
    }
  }
  return state->result;
}

}  // namespace zerov
