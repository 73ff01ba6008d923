/*
 * Gates handlers by the running state and gives back what a run holds.
 */
#include "entry/running.h"

#include "io/byte_io.h"
#include "lzw/lzw.h"

namespace zerov {

bool CallAllowed(PluginState* state, Running allowed, Running alsoAllowed) {
  if (state->running == allowed || state->running == alsoAllowed) return true;
  state->result = kOutOfSequence;
  return false;
}

void ReleaseBandBuffer(PluginState* state) {
  // Id 0 means no buffer is held; clearing the id below keeps a second release from returning the
  // same buffer twice.
  if (state->bandBufferId != 0) state->host->bufferServices->releaseBuffer(state->bandBufferId);
  state->bandBufferId = 0;
  state->bandPixels = nullptr;
}

void ReleaseRunning(PluginState* state) {
  state->host->bandData = nullptr;
  CodecDestroy(state->host, state->codec);
  state->codec = nullptr;
  ReleaseBandBuffer(state);
  ReleaseFileBuffer(state);
  // From here CallAllowed refuses callers that require a running read or write.
  state->running = RUNNING_NOTHING;
}

}  // namespace zerov
