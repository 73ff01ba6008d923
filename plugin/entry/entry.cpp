/*
 * Takes each host call from the exported entry point to the handler for its selector. The entry
 * point finds the document's state through the data slot, creating it when the slot is empty, and
 * passes it to Dispatch. Dispatch checks the selector's range, then the call sequence, and only
 * then runs the handler. Handlers return nothing: they leave their outcome in the state, and
 * Dispatch copies it out for the host.
 */
#include "entry/entry.h"

#include <cstring>

#include "entry/call_sequence.h"
#include "platform/platform.h"
#include "quirks.h"
#include "read/read.h"
#include "write/write.h"

namespace zerov {
namespace {

// The one module-wide datum: written once at process attach, read by the about box.
intptr_t gInstance = 0;

using Handler = void (*)(PluginState* state);

void DoNothing(PluginState*) {}

void ShowAboutFor(const HostBlock* block) {
  const WindowInfo* window = block->windowInfo;
  PlatformShowAbout(gInstance, window != nullptr ? window->parentWindow : 0);
}

// Indexed by selector.
const Handler kHandlers[kSelectorCount] = {
    ShowAbout,        // SEL_ABOUT
    PrepareRead,      // SEL_READ_PREPARE
    BeginRead,        // SEL_READ_BEGIN
    ContinueRead,     // SEL_READ_CONTINUE
    EndRead,          // SEL_READ_END
    PrepareOptions,   // SEL_OPTIONS_PREPARE
    BeginOptions,     // SEL_OPTIONS_BEGIN
    DoNothing,        // SEL_OPTIONS_CONTINUE
    DoNothing,        // SEL_OPTIONS_END
    PrepareEstimate,  // SEL_ESTIMATE_PREPARE
    BeginEstimate,    // SEL_ESTIMATE_BEGIN
    DoNothing,        // SEL_ESTIMATE_CONTINUE
    DoNothing,        // SEL_ESTIMATE_END
    PrepareWrite,     // SEL_WRITE_PREPARE
    BeginWrite,       // SEL_WRITE_BEGIN
    ContinueWrite,    // SEL_WRITE_CONTINUE
    EndWrite,         // SEL_WRITE_END
};

}  // namespace

intptr_t ModuleInstance() { return gInstance; }

void Dispatch(int16_t selector, HostBlock* block, PluginState* state, int16_t* result) {
  state->result = RESULT_OK;
  state->host = block;
  // The range test must come first, because MayRun and the handler table both index by selector
  // without checking: 17 would read past their 17 entries.
  if (selector < 0 || selector >= kSelectorCount) {
    state->result = ERR_UNSUPPORTED;
  } else if (!MayRun(static_cast<Running>(state->running), selector, block)) {
    state->result = kOutOfSequence;
  } else {
    kHandlers[selector](state);
  }
  *result = state->result;
}

void ShowAbout(PluginState* state) { ShowAboutFor(state->host); }

}  // namespace zerov

using namespace zerov;

extern "C" {

void ZV_CDECL ENTRYPOINT1(int16_t selector, HostBlock* block, intptr_t* dataSlot, int16_t* result) {
  if (*dataSlot == 0) {
    if (selector == SEL_ABOUT) {
      // No state exists here, so Dispatch is bypassed and *result keeps the value the host passed
      // in.
      ShowAboutFor(block);
      return;
    }
    Handle handle = block->allocHandle(static_cast<int32_t>(sizeof(PluginState)));
    *dataSlot = reinterpret_cast<intptr_t>(handle);
    // The slot now holds the null handle, that is 0, so the next call tries the allocation again.
    if (handle == nullptr) {
      *result = ERR_NO_MEMORY;
      return;
    }
    // Zero is the starting state: RUNNING_NOTHING, no codec, no buffers held.
    std::memset(*handle, 0, sizeof(PluginState));
  }
  // The address is taken from the handle on every call, since the host may move the block in
  // between.
  Handle self = reinterpret_cast<Handle>(*dataSlot);
  PluginState* state = StateOf(self);
  state->selfHandle = self;
  Dispatch(selector, block, state, result);
}

// The loader's attach routine; it removes its own three arguments.
int ZV_STDCALL DllEntry(void* instance, uint32_t reason, void* /*reserved*/) {
  // Reason 1 is process attach; other reasons leave the recorded handle alone.
  if (reason == 1) gInstance = reinterpret_cast<intptr_t>(instance);
  return 1;
}

}  // extern "C"
