// The module boundary: the one export, the loader's attach routine, dispatch.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "host/results.h"
#include "state/plugin_state.h"

#if defined(_WIN32)
#define ZV_EXPORT
#else
#define ZV_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// The module's only export (ordinal 1). With an empty data slot, SEL_ABOUT
// shows the about box and touches nothing else; any other selector first
// allocates and zero-fills the state block through host->allocHandle (on
// failure *result = -108 and the slot stays 0). Then dispatches; *result gets
// the handler's outcome.
ZV_EXPORT void ZV_CDECL ENTRYPOINT1(int16_t selector, zerov::HostBlock* block,
                                    intptr_t* dataSlot, int16_t* result);
}

namespace zerov {

// Clears state->result, records block, runs the handler of `selector`
// (-30500 outside 0..16; 7, 8, 11, 12 do nothing) when the call sequence
// allows it (kOutOfSequence otherwise, and nothing else happens), writes
// state->result to *result. Around every handler it runs the protocol of a
// call, so that no handler repeats it: a begin first releases what an
// earlier run still holds; after the handler the file buffer settles (the
// host owns the file between calls); an end then releases what its run
// held; a write call then reports for its save (SettleSaveCall); and the
// call sequence moves on by the outcome.
void Dispatch(int16_t selector, HostBlock* block, PluginState* state, int16_t* result);

// Releases the codec, the band buffer and the file buffer of whatever runs,
// writing nothing to the file, and sets bandData null.
void ReleaseRunning(PluginState* state);

// The module instance handle recorded by the attach routine (0 before attach,
// and in builds without a system loader).
intptr_t ModuleInstance();

// Shows the about box for `block`. The result stays 0.
int16_t ShowAbout(PluginState* state);

}  // namespace zerov
