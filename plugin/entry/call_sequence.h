// The document's call sequence over what the host has begun and not ended
// yet (PluginState::running): the one check every selector passes before its
// handler runs, and the one transition after it. Dispatch applies both.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "state/plugin_state.h"

namespace zerov {

// True when `selector` (0..16) may run while `running` runs. A continue also
// needs the info block its begin used, which the host keeps. A call this
// refuses gets kOutOfSequence (quirks.h) and touches nothing.
bool MayRun(Running running, int16_t selector, const HostBlock* host);

// True for read-begin and write-begin, which replace whatever still runs.
bool StartsRun(int16_t selector);
// True for read-end and write-end, which end whatever ran.
bool EndsRun(int16_t selector);

// What runs once `selector` (0..16) came to `outcome`: a begin starts its run
// (its failed run for a nonzero outcome), an end ends whatever ran, anything
// else leaves the state as it was.
Running RunningAfter(Running running, int16_t selector, int16_t outcome);

}  // namespace zerov
