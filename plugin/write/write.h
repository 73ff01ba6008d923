// Saving bitmap, grayscale and indexed images as GIF87a: colour analysis,
// size estimate, the file head and the write handlers.
#pragma once

#include <cstdint>

#include "entry/plugin_state.h"
#include "read/doc_info.h"

namespace zerov {

// Fills the info block (which must exist) from the host's image description
// and sets usedColors; -30500 for a mode other than bitmap, grayscale, indexed.
void AnalyzeColors(PluginState* state);

// SEL_OPTIONS_PREPARE / SEL_ESTIMATE_PREPARE: memoryRequest = 0, bandData = null.
void PrepareOptions(PluginState* state);
void PrepareEstimate(PluginState* state);
// SEL_OPTIONS_BEGIN: creates the info block if needed, then the analysis.
void BeginOptions(PluginState* state);
// SEL_ESTIMATE_BEGIN: the analysis, then estimateLow / estimateHigh.
void BeginEstimate(PluginState* state);

// Writes signature, screen descriptor, global table, image descriptor and
// code size at the current position; returns state->result.
int16_t WriteGifHead(PluginState* state);

// SEL_WRITE_PREPARE: memoryRequest = 16426, bandData = null.
void PrepareWrite(PluginState* state);
// SEL_WRITE_BEGIN: analysis, head, band layout and buffer, encoder start.
void BeginWrite(PluginState* state);
// SEL_WRITE_CONTINUE: encodes the band the host filled, names the next one.
void ContinueWrite(PluginState* state);
// SEL_WRITE_END: flushes encoder and sub-block, writes terminator and trailer.
void EndWrite(PluginState* state);

}  // namespace zerov
