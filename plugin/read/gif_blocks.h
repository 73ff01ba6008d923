// The GIF stream's block introducers, flag bits and limits, named once for
// the scan and the read, and the sub-block skipping both of them use.
#pragma once

#include <cstdint>

#include "entry/plugin_state.h"

namespace zerov {

// Bytes that start a block at the top level of the stream.
constexpr uint8_t kStrayTerminator = 0x00;    // a zero-length sub-block outside any block
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageIntroducer = 0x2C;
constexpr uint8_t kTrailer = 0x3B;

// Logical screen descriptor, packed byte.
constexpr uint8_t kGlobalTableFlag = 0x80;
constexpr uint8_t kColorResolutionMask = 0x70;
constexpr int kColorResolutionShift = 4;
// Image descriptor, flags byte.
constexpr uint8_t kLocalTableFlag = 0x80;
constexpr uint8_t kInterlaceFlag = 0x40;
// Both: the table holds 2^((field & mask) + 1) entries.
constexpr uint8_t kTableSizeMask = 0x07;

constexpr int kSignatureSize = 6;             // "GIF87a" or "GIF89a"
constexpr int kColorEntryBytes = 3;           // red, green, blue

// The host carries rows, columns and band edges as signed 16-bit values.
constexpr int32_t kMaxHostExtent = 32767;

// File positions and lengths of the host contract are signed 32-bit values.
// A host reports the largest of them for a longer file (ours does), so a
// file of that length or more cannot be addressed to its end.
constexpr int32_t kUnaddressableFileLength = INT32_MAX;

// Adds to a row count that saturates at INT32_MAX: the progress total and
// numerator are 32-bit, and enough images of 32767 rows pass that.
inline int32_t AddRows(int32_t rows, int32_t more) {
  const int64_t sum = static_cast<int64_t>(rows) + more;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// Reads length bytes and seeks past each sub-block until the zero-length
// terminator. A failed length read stops with -19 before any seek; a failed
// seek stops with -39. Returns the last length byte read.
uint8_t SkipSubBlocks(PluginState* state);

}  // namespace zerov
