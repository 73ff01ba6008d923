#include "state/band_buffer.h"

#include "quirks.h"

namespace zerov {
namespace {

// lockBuffer's second argument: the plug-in always asks for the buffer to
// be moved high.
constexpr int32_t kLockMoveHigh = 1;

}  // namespace

int16_t BandRows(int32_t rowsThatFit, int32_t maxRows) {
  int32_t rows = rowsThatFit;
  if (rows < 1) rows = 1;
  if (rows > maxRows) rows = maxRows;
  return static_cast<int16_t>(rows);
}

int16_t TakeBandBuffer(PluginState* state) {
  const HostBlock* host = state->host;
  const int16_t code =
      host->bufferServices->allocBuffer(state->rowsPerBand * host->rowStride, &state->bandBufferId);
  if (code != 0) {
    ReleaseBandBuffer(state);  // an id the refusing allocator may have left
    return code;
  }
  if (state->bandBufferId == 0) return kBufferWithoutId;
  state->bandPixels =
      static_cast<uint8_t*>(host->bufferServices->lockBuffer(state->bandBufferId, kLockMoveHigh));
  return 0;
}

void ReleaseBandBuffer(PluginState* state) {
  if (state->bandBufferId != 0) state->host->bufferServices->releaseBuffer(state->bandBufferId);
  state->bandBufferId = 0;
  state->bandPixels = nullptr;
}

}  // namespace zerov
