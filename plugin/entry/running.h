// The document's call sequence: what the host has begun and not ended yet
// (PluginState::running), tested at the top of every read and write handler,
// and the release of what a running read or write holds.
#pragma once

#include "entry/plugin_state.h"

namespace zerov {

// True when the running state is `allowed` or `alsoAllowed`. Otherwise the
// result becomes kOutOfSequence and the handler returns at once: the call
// writes nothing, takes nothing and changes nothing.
bool CallAllowed(PluginState* state, Running allowed, Running alsoAllowed);
inline bool CallAllowed(PluginState* state, Running allowed) {
  return CallAllowed(state, allowed, allowed);
}

// Releases the codec, the band buffer and the file buffer of whatever runs,
// writing nothing to the file, sets bandData null and records that nothing
// runs. The end handlers end with it, and every begin starts with it, so a
// host that begins again without ending keeps nothing of the earlier run.
void ReleaseRunning(PluginState* state);

// Gives the band buffer back if one is held, and clears its id and address.
void ReleaseBandBuffer(PluginState* state);

}  // namespace zerov
