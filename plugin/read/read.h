// Reading GIF files into the host: the inventory scan and the read handlers.
#pragma once

#include <cstdint>

#include "state/doc_info_block.h"
#include "state/plugin_state.h"

namespace zerov {

// Inventories the whole file into the info block (which must exist): screen,
// tables, backdrop and RGB decisions, total rows. Returns the result (also in
// state->result): the code of GetEOF, -39, -30501 (short file, bad signature,
// kScanUnknownBlock, kCodeSizeTooLarge, kImageBeyondHostExtent), -30500
// (kCanvasTooLarge, kFileTooLarge), -19. totalRows saturates (AddRows).
int16_t ScanGifFile(PluginState* state);

// The handlers return the outcome by which the call sequence moves on
// (entry.h); the dispatcher settles the file buffer after each of them, and
// read-end is nothing but its release of what the read holds (the codec,
// the band buffer, the file buffer).

// SEL_READ_PREPARE: memoryRequest = the bytes of every handle begin takes
// (the info block when there is none yet, the file buffer, the decoder's
// codec), bandData = null.
int16_t PrepareRead(PluginState* state);
// SEL_READ_BEGIN: validates the file, scans it unless an info block was
// handed back, chooses indexed or RGB delivery, creates codec and band
// buffer, loads the global palette, paints the first backdrop band when one
// is needed. A failed begin keeps only the codec. The outcome is the result
// of these steps: the read runs (Running::kRead) once they succeeded, whatever
// the settling of the file buffer then adds to the result.
int16_t BeginRead(PluginState* state);
// SEL_READ_CONTINUE: delivers the next band; leaves bandData null at the end.
// Runs only while a read runs (call_sequence.h). Data that ends inside an
// image gives kImageDataEnded in the call that meets it, a bad code -1 in the
// call that completes the image.
int16_t ContinueRead(PluginState* state);

// Reads 2^bits RGB entries (bits taken as 0..8) into the host palette; later
// entries become black. A short read leaves -19.
void ReadColorTable(PluginState* state, int bits);
// The same with ReadBlockAlone: for a table the call reads nothing after.
void ReadColorTableAlone(PluginState* state, int bits);
// Decodes the band rectangle's rows into the band buffer (indices, or RGB
// triples in RGB delivery), reporting progress after each row. Pixels that
// would fall outside the band buffer are decoded and dropped.
void DecodeBandRows(PluginState* state);

}  // namespace zerov
