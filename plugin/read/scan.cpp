#include "host/imports.h"
#include "host/read_rules.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "quirks.h"
#include "read/block_walk.h"
#include "read/read.h"

namespace zerov {
namespace {

// The inventory's side of the block walk: it judges every image against
// the screen as grown so far and passes over all data without decoding it.
class Inventory {
 public:
  Inventory(PluginState* state, DocInfo* info) : state_(state), info_(info) {}

  bool Walking() const { return !ended_; }
  bool BeforeBlock() { return true; }
  void SkipData();
  void Image(const ImageDescriptor& image);
  void Trailer() { ended_ = true; }
  void UnknownBlock() { state_->result = kScanUnknownBlock; }

 private:
  PluginState* const state_;
  DocInfo* const info_;
  int localTables_ = 0;
  bool ended_ = false;  // the trailer, or a sub-block skip that ran into it
};

// Skips sub-blocks for the inventory. A seek refused at a trailer byte read
// as a length means the file ended inside the block's data; that is taken as
// the end of the walk, not as a failure.
void Inventory::SkipData() {
  const uint8_t lastLength = SkipSubBlocks(state_);
  if (state_->result == ERR_SEEK && lastLength == kTrailer) {
    state_->result = RESULT_OK;
    ended_ = true;
  }
}

// Judges one image descriptor against the screen as grown so far, then
// passes over its table and data.
void Inventory::Image(const ImageDescriptor& image) {
  if (!FitsHostExtent(image.left, image.top, image.width, image.height)) {
    state_->result = kImageBeyondHostExtent;
    return;
  }
  info_->totalRows = AddRows(info_->totalRows, image.height);
  int32_t width = info_->screenWidth;
  int32_t height = info_->screenHeight;
  if (GrowCanvasFor(image.left, image.top, image.width, image.height, &width, &height)) {
    info_->needsBackdrop = 1;
  }
  info_->screenWidth = static_cast<uint16_t>(width);
  info_->screenHeight = static_cast<uint16_t>(height);

  if (image.flags & kLocalTableFlag) {
    ++localTables_;
    if (DeliversRgb(localTables_, info_->hasGlobalTable != 0)) info_->expandToRgb = 1;
    // Tested, unlike the rest of this walk's reads: past a failed seek the
    // table's bytes would be taken for the code size and data.
    if (SeekBy(state_, kColorEntryBytes << ((image.flags & kTableSizeMask) + 1)) == -1) {
      state_->result = ERR_SEEK;
      return;
    }
  }

  const uint8_t codeSize = ReadByte(state_);
  if (state_->result != 0) return;
  if (codeSize > kLzwMaxRootBits) {
    state_->result = kCodeSizeTooLarge;
    return;
  }
  SkipData();
}

// The logical screen descriptor after the signature, its packed byte unpacked.
void ReadScreenDescriptor(PluginState* state, DocInfo* info) {
  info->screenWidth = ReadWord(state);
  info->screenHeight = ReadWord(state);
  const uint8_t packed = ReadByte(state);
  info->backgroundIndex = ReadByte(state);
  info->aspectByte = ReadByte(state);
  info->hasGlobalTable = (packed & kGlobalTableFlag) ? 1 : 0;
  info->colorResolution =
      static_cast<int16_t>(((packed & kColorResolutionMask) >> kColorResolutionShift) + 1);
  info->globalTableBits = static_cast<int16_t>((packed & kTableSizeMask) + 1);
}

}  // namespace

int16_t ScanGifFile(PluginState* state) {
  HostBlock* host = state->host;
  DocInfo* info = DocInfoOf(state);

  // The file buffer asked the host for the length already.
  info->fileSize = FileBufferFileLength(state);
  state->result = info->fileSize >= 0 ? static_cast<int16_t>(RESULT_OK) : GetEOF(host->fileRef, &info->fileSize);
  if (state->result != 0) return state->result;
  if (info->fileSize >= kUnaddressableFileLength) return state->result = kFileTooLarge;
  ReadAheadWholeBuffers(state);  // the walk reads on to the trailer
  if (SeekTo(state, 0) == -1) return state->result = ERR_SEEK;
  if (info->fileSize < kSignatureSize) return state->result = ERR_BAD_GIF;

  uint8_t signature[kSignatureSize] = {};
  ReadBlock(state, signature, kSignatureSize);
  if (!IsGifSignature(signature)) return state->result = ERR_BAD_GIF;

  ReadScreenDescriptor(state, info);
  if (state->result != 0) return state->result;
  if (info->screenWidth > kMaxHostExtent || info->screenHeight > kMaxHostExtent) {
    return state->result = kCanvasTooLarge;
  }

  const int32_t tablePos = Tell(state);
  if (info->hasGlobalTable) {
    info->globalTableOffset = tablePos;
    if (SeekBy(state, kColorEntryBytes << info->globalTableBits) == -1) {
      return state->result = ERR_SEEK;
    }
  }
  info->firstBlockOffset = Tell(state);

  info->needsBackdrop = 0;
  info->expandToRgb = 0;
  info->totalRows = 0;
  Inventory inventory(state, info);
  WalkBlocks(state, &inventory);

  if (info->needsBackdrop) info->totalRows = AddRows(info->totalRows, info->screenHeight);
  return state->result;
}

}  // namespace zerov
