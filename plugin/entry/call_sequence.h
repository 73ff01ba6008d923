// The document's call sequence: what the host has begun and not ended yet
// (PluginState::running), the one check every selector passes before its
// handler runs, and the one transition after it. Dispatch applies both.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace zerov {

enum Running : int16_t {
  RUNNING_NOTHING = 0,       // no begin yet, or the last run ended
  RUNNING_READ = 1,          // read-begin succeeded: read-continue and read-end may follow
  RUNNING_FAILED_READ = 2,   // read-begin failed: only read-end, which releases the codec
  RUNNING_WRITE = 3,         // write-begin succeeded: write-continue and write-end may follow
  RUNNING_FAILED_WRITE = 4,  // write-begin failed: only write-end, which writes nothing and
                             // reports the begin's failure
};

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
