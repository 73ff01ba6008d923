// Saving bitmap, grayscale and indexed images as GIF87a: colour analysis,
// size estimate, the file head and the write handlers.
#pragma once

#include <cstdint>

#include "state/doc_info_block.h"
#include "state/plugin_state.h"

namespace zerov {

// True when the host's image has at least one row and one column: every
// band layout divides by the row stride, so an empty image cannot be saved.
bool HasSaveableSize(const HostBlock* host);

// Fills the info block (which must exist) from the host's image description
// and sets usedColors and paddingIndex; -30500 for a mode other than bitmap,
// grayscale, indexed, or for an image without rows or columns (the info block
// is then untouched).
void AnalyzeColors(PluginState* state);

// The handlers return the outcome by which the call sequence moves on
// (entry.h); the dispatcher settles the file buffer after each of them.

// SEL_OPTIONS_PREPARE: memoryRequest = 0 (the options and estimate steps
// take no handle), bandData = null. The estimate's prepare is the same step.
int16_t PrepareOptions(PluginState* state);
inline int16_t PrepareEstimate(PluginState* state) { return PrepareOptions(state); }
// SEL_OPTIONS_BEGIN: creates the info block if needed, then the analysis.
int16_t BeginOptions(PluginState* state);
// SEL_ESTIMATE_BEGIN: the analysis, then estimateLow / estimateHigh (the
// latter saturating at INT32_MAX). Creates the info block if needed.
int16_t BeginEstimate(PluginState* state);

// Writes signature, screen descriptor, global table, image descriptor and
// code size at the current position; returns state->result.
int16_t WriteGifHead(PluginState* state);

// SEL_WRITE_PREPARE: memoryRequest = the bytes of every handle begin takes
// (the info block when there is none yet, the encoder's codec, the file
// buffer), bandData = null.
int16_t PrepareWrite(PluginState* state);

// The three write calls report through SettleSaveCall, which the dispatcher
// runs after each once the file buffer has settled (and write-end has
// released the save's codec and buffers): their own outcome is
// RESULT_CANCELLED when the host cancelled, else 0.
//
// SEL_WRITE_BEGIN: analysis, head, band layout and buffer, encoder start.
// Creates the info block when the host skipped the options step. An image
// without rows or columns gets kEmptyImage before anything is written; a
// buffer the host grants with id 0 counts as not granted (kBufferWithoutId).
// The write runs (Running::kWrite) when the whole call succeeded.
int16_t BeginWrite(PluginState* state);
// SEL_WRITE_CONTINUE: encodes the band the host filled, names the next one.
// Runs only while a write runs (call_sequence.h).
int16_t ContinueWrite(PluginState* state);
// SEL_WRITE_END: flushes encoder and sub-block, writes terminator and trailer;
// after a failed begin it writes nothing. Runs only after a write-begin since
// the last end.
int16_t EndWrite(PluginState* state);
// After a write call: the first failure any call of the save met stays the
// save's (saveFailure), and the call reports it, or the host's cancel, so
// that a truncated file never ends as saved. Returns the call's result.
int16_t SettleSaveCall(PluginState* state, int16_t outcome);

}  // namespace zerov
