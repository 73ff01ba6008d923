// What a read or write run holds between its begin and its end besides the
// codec and the file buffer: the band buffer, taken and given back the one
// way both directions use.
#pragma once

#include <cstdint>

#include "state/plugin_state.h"

namespace zerov {

// A band holds as many whole rows as fit in this many bytes, at least one.
constexpr int32_t kBandBufferBytes = 65536;

// `rowsThatFit` (the quotient kBandBufferBytes / rowStride, as the direction
// holds it) kept between 1 and `maxRows`.
int16_t BandRows(int32_t rowsThatFit, int32_t maxRows);

// Takes a band buffer of state->rowsPerBand rows of host->rowStride bytes
// through the buffer services and locks it into state->bandPixels. Returns 0,
// the allocator's code, or kBufferWithoutId; on failure nothing is held.
int16_t TakeBandBuffer(PluginState* state);

// Gives the band buffer back if one is held, and clears its id and address.
void ReleaseBandBuffer(PluginState* state);

}  // namespace zerov
