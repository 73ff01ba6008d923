// Reading GIF files into the host: the inventory scan and the read handlers.
#pragma once

#include <cstdint>

#include "entry/doc_info_block.h"
#include "entry/plugin_state.h"

namespace zerov {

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

// Inventories the whole file into the info block (which must exist): screen,
// tables, backdrop and RGB decisions, total rows. Returns the result (also in
// state->result): the code of GetEOF, -39, -30501 (short file, bad signature,
// unknown block, code size > 11, image edge beyond 32767), -30500 (canvas
// beyond 32767, or a file of 2^31 - 1 bytes or more, whose positions the
// 32-bit file calls cannot name), -19. totalRows saturates at INT32_MAX.
int16_t ScanGifFile(PluginState* state);

// SEL_READ_PREPARE: memoryRequest = the bytes of every handle begin takes
// (the info block when there is none yet, the file buffer, the decoder's
// codec), bandData = null.
void PrepareRead(PluginState* state);
// SEL_READ_BEGIN: ends whatever runs (releasing it), validates the file, scans
// it unless an info block was handed back, chooses indexed or RGB delivery,
// creates codec and band buffer, loads the global palette, paints the first
// backdrop band when one is needed. A failed begin keeps only the codec.
void BeginRead(PluginState* state);
// SEL_READ_CONTINUE: delivers the next band; leaves bandData null at the end.
// kOutOfSequence unless a read-begin succeeded and its end has not come.
void ContinueRead(PluginState* state);
// SEL_READ_END: bandData = null; releases codec and band buffer. Also after a
// failed begin; kOutOfSequence without a read-begin since the last end.
void EndRead(PluginState* state);

// Reads 2^bits RGB entries (bits taken as 0..8) into the host palette; later
// entries become black. A short read leaves -19.
void ReadColorTable(PluginState* state, int bits);
// Decodes the band rectangle's rows into the band buffer (indices, or RGB
// triples in RGB delivery), reporting progress after each row. Pixels that
// would fall outside the band buffer are decoded and dropped.
void DecodeBandRows(PluginState* state);

}  // namespace zerov
