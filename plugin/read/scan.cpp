#include "gif/gif_blocks.h"
#include "host/imports.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "read/read.h"

namespace zerov {
namespace {

struct ScanCounts {
  int localTables = 0;
  bool endedAtTrailer = false;  // a sub-block skip ran into the trailer
};

// Skips sub-blocks for the scan. A seek refused at a trailer byte read as a
// length means the file ended inside the block's data; that is taken as the
// end of the walk, not as a failure.
void ScanSubBlocks(PluginState* state, ScanCounts* counts) {
  const uint8_t lastLength = SkipSubBlocks(state);
  if (state->result == ERR_SEEK && lastLength == kTrailer) {
    state->result = RESULT_OK;
    counts->endedAtTrailer = true;
  }
}

// Judges one image descriptor (introducer already read) against the screen
// as grown so far, then passes over its table and data.
void ScanImage(PluginState* state, DocInfo* info, ScanCounts* counts) {
  int32_t left = ReadWord(state);
  int32_t top = ReadWord(state);
  const int32_t width = ReadWord(state);
  const int32_t height = ReadWord(state);
  const uint8_t flags = ReadByte(state);
  if (state->result != 0) return;
  // Band edges are 16-bit in the host block; past this they would wrap.
  if (left + width > kMaxHostExtent || top + height > kMaxHostExtent) {
    state->result = ERR_BAD_GIF;
    return;
  }

  info->totalRows = AddRows(info->totalRows, height);
  // The image is taken as starting at the edge, and the screen grows to hold
  // it; a screen already larger than the image keeps its size, so images
  // that fitted before are not cut off.
  if (left + width > info->screenWidth) {
    left = 0;
    if (width > info->screenWidth) info->screenWidth = static_cast<uint16_t>(width);
  }
  if (top + height > info->screenHeight) {
    top = 0;
    if (height > info->screenHeight) info->screenHeight = static_cast<uint16_t>(height);
  }
  if (left != 0 || top != 0 || info->screenWidth > width || info->screenHeight > height) {
    info->needsBackdrop = 1;
  }

  if (flags & kLocalTableFlag) {
    ++counts->localTables;
    // One local table with no global one can still be the palette; any second
    // table means pixels of different images need different palettes.
    if (counts->localTables > 1 || info->hasGlobalTable) info->expandToRgb = 1;
    // Tested, unlike the rest of this walk's reads: past a failed seek the
    // table's bytes would be taken for the code size and data.
    if (SeekBy(state, kColorEntryBytes << ((flags & kTableSizeMask) + 1)) == -1) {
      state->result = ERR_SEEK;
      return;
    }
  }

  const uint8_t codeSize = ReadByte(state);
  if (state->result != 0) return;
  // Roots, clear and end code must leave room in the 4096-entry table.
  if (codeSize > kLzwMaxRootBits) {
    state->result = ERR_BAD_GIF;
    return;
  }
  ScanSubBlocks(state, counts);
}

}  // namespace

int16_t ScanGifFile(PluginState* state) {
  HostBlock* host = state->host;
  DocInfo* info = DocInfoOf(state);

  state->result = GetEOF(host->fileRef, &info->fileSize);
  if (state->result != 0) return state->result;
  // Positions past 2 GiB cannot be named: refused like a canvas the host
  // cannot carry, before the walk would reach them.
  if (info->fileSize >= kUnaddressableFileLength) return state->result = ERR_UNSUPPORTED;
  if (SeekTo(state, 0) == -1) return state->result = ERR_SEEK;
  if (info->fileSize < kSignatureSize) return state->result = ERR_BAD_GIF;

  uint8_t signature[kSignatureSize] = {};
  ReadBlock(state, signature, kSignatureSize);
  if (!IsGifSignature(signature)) return state->result = ERR_BAD_GIF;

  info->screenWidth = ReadWord(state);
  info->screenHeight = ReadWord(state);
  const uint8_t packed = ReadByte(state);
  info->backgroundIndex = ReadByte(state);
  info->aspectByte = ReadByte(state);
  info->hasGlobalTable = (packed & kGlobalTableFlag) ? 1 : 0;
  info->colorResolution =
      static_cast<int16_t>(((packed & kColorResolutionMask) >> kColorResolutionShift) + 1);
  info->globalTableBits = static_cast<int16_t>((packed & kTableSizeMask) + 1);
  if (state->result != 0) return state->result;
  if (info->screenWidth > kMaxHostExtent || info->screenHeight > kMaxHostExtent) {
    return state->result = ERR_UNSUPPORTED;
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
  ScanCounts counts;

  bool walking = true;
  while (walking) {
    const uint8_t introducer = ReadByte(state);
    if (state->result != 0) break;
    switch (introducer) {
      case kBlockTerminator:  // a stray zero length between blocks
        break;
      case kExtensionIntroducer:
        ReadByte(state);  // the label: every extension is skipped alike
        ScanSubBlocks(state, &counts);
        break;
      case kImageIntroducer:
        ScanImage(state, info, &counts);
        break;
      case kTrailer:
        walking = false;
        break;
      default:
        state->result = ERR_BAD_GIF;
        break;
    }
    if (state->result != 0 || counts.endedAtTrailer) walking = false;
  }

  if (info->needsBackdrop) info->totalRows = AddRows(info->totalRows, info->screenHeight);
  return state->result;
}

}  // namespace zerov
