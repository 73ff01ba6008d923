// Saving bitmap, grayscale and indexed images as GIF87a: colour analysis,
// size estimate, the file head and the write handlers.
#pragma once

#include <cstdint>

#include "entry/doc_info_block.h"
#include "entry/plugin_state.h"

namespace zerov {

// True when the host's image has at least one row and one column: every
// band layout divides by the row stride, so an empty image cannot be saved.
bool HasSaveableSize(const HostBlock* host);

// Fills the info block (which must exist) from the host's image description
// and sets usedColors and paddingIndex; -30500 for a mode other than bitmap,
// grayscale, indexed, or for an image without rows or columns (the info block
// is then untouched).
void AnalyzeColors(PluginState* state);

// SEL_OPTIONS_PREPARE / SEL_ESTIMATE_PREPARE: memoryRequest = 0, bandData = null.
void PrepareOptions(PluginState* state);
void PrepareEstimate(PluginState* state);
// SEL_OPTIONS_BEGIN: creates the info block if needed, then the analysis.
void BeginOptions(PluginState* state);
// SEL_ESTIMATE_BEGIN: the analysis, then estimateLow / estimateHigh (the
// latter saturating at INT32_MAX). Creates the info block if needed.
void BeginEstimate(PluginState* state);

// Writes signature, screen descriptor, global table, image descriptor and
// code size at the current position; returns state->result.
int16_t WriteGifHead(PluginState* state);

// SEL_WRITE_PREPARE: memoryRequest = the bytes of every handle begin takes
// (the info block when there is none yet, the encoder's codec, the file
// buffer), bandData = null.
void PrepareWrite(PluginState* state);
// SEL_WRITE_BEGIN: ends whatever runs (releasing it), then analysis, head,
// band layout and buffer, encoder start. Creates the info block when the host
// skipped the options step. An image without rows or columns gets kEmptyImage
// before anything is written; a buffer the host grants with id 0 counts as
// not granted (kBufferWithoutId). The write runs (RUNNING_WRITE) when the
// whole call succeeded.
void BeginWrite(PluginState* state);
// SEL_WRITE_CONTINUE: encodes the band the host filled, names the next one.
// Runs only while a write runs (call_sequence.h).
void ContinueWrite(PluginState* state);
// SEL_WRITE_END: flushes encoder and sub-block, writes terminator and trailer,
// releases codec and buffers; after a failed begin it writes nothing and
// releases what begin kept. Reports the first failure any call of this save
// met, so a truncated file never ends as saved (IsSaveFailure). Runs only
// after a write-begin since the last end.
void EndWrite(PluginState* state);

}  // namespace zerov
