#include "entry/entry.h"

#include <cstring>

#include "entry/call_sequence.h"
#include "io/byte_io.h"
#include "lzw/lzw.h"
#include "platform/platform.h"
#include "quirks.h"
#include "read/read.h"
#include "state/band_buffer.h"
#include "write/write.h"

namespace zerov {
namespace {

// The one module-wide datum: written once at process attach, read by the about box.
intptr_t gInstance = 0;

// A handler returns its outcome, by which the call sequence moves on: the
// result it came to before the file buffer settled. A write call's handler
// returns only whether the host cancelled; SettleSaveCall makes its outcome.
using Handler = int16_t (*)(PluginState* state);
// What a call still does once the file buffer settled and an end released
// its run; returns the outcome.
using AfterSettle = int16_t (*)(PluginState* state, int16_t outcome);

struct SelectorHandler {
  Handler handler;
  AfterSettle afterSettle;  // or null
};

int16_t DoNothing(PluginState* state) { return state->result; }

void ShowAboutFor(const HostBlock* block) {
  const WindowInfo* window = block->windowInfo;
  PlatformShowAbout(gInstance, window != nullptr ? window->parentWindow : 0);
}

// Indexed by selector.
const SelectorHandler kHandlers[kSelectorCount] = {
    {ShowAbout, nullptr},                  // SEL_ABOUT
    {PrepareRead, nullptr},                // SEL_READ_PREPARE
    {BeginRead, nullptr},                  // SEL_READ_BEGIN
    {ContinueRead, nullptr},               // SEL_READ_CONTINUE
    {DoNothing, nullptr},                  // SEL_READ_END: releasing the read is all it does
    {PrepareOptions, nullptr},             // SEL_OPTIONS_PREPARE
    {BeginOptions, nullptr},               // SEL_OPTIONS_BEGIN
    {DoNothing, nullptr},                  // SEL_OPTIONS_CONTINUE
    {DoNothing, nullptr},                  // SEL_OPTIONS_END
    {PrepareEstimate, nullptr},            // SEL_ESTIMATE_PREPARE
    {BeginEstimate, nullptr},              // SEL_ESTIMATE_BEGIN
    {DoNothing, nullptr},                  // SEL_ESTIMATE_CONTINUE
    {DoNothing, nullptr},                  // SEL_ESTIMATE_END
    {PrepareWrite, nullptr},               // SEL_WRITE_PREPARE
    {BeginWrite, SettleSaveCall},          // SEL_WRITE_BEGIN
    {ContinueWrite, SettleSaveCall},       // SEL_WRITE_CONTINUE
    {EndWrite, SettleSaveCall},            // SEL_WRITE_END
};

// The handler of `selector` (0..16, allowed now) inside the protocol of a call.
void RunHandler(int16_t selector, PluginState* state) {
  // A host may begin again without ending: the new run keeps nothing of the old.
  if (StartsRun(selector)) ReleaseRunning(state);
  const SelectorHandler& entry = kHandlers[selector];
  int16_t outcome = entry.handler(state);
  // Between calls the host owns the file: what the buffer collected is
  // written out, and the file is sought back over what it read ahead, so the
  // host sees the position, bytes and results of unbuffered transfers.
  SettleFileBuffer(state);
  if (EndsRun(selector)) ReleaseRunning(state);
  if (entry.afterSettle != nullptr) outcome = entry.afterSettle(state, outcome);
  state->running = RunningAfter(state->running, selector, outcome);
}

}  // namespace

intptr_t ModuleInstance() { return gInstance; }

void ReleaseRunning(PluginState* state) {
  state->host->bandData = nullptr;
  CodecDestroy(state->host, state->codec);
  state->codec = nullptr;
  ReleaseBandBuffer(state);
  ReleaseFileBuffer(state);
}

void Dispatch(int16_t selector, HostBlock* block, PluginState* state, int16_t* result) {
  state->result = RESULT_OK;
  state->host = block;
  if (selector < 0 || selector >= kSelectorCount) {
    state->result = ERR_UNSUPPORTED;
  } else if (!MayRun(state->running, selector, block)) {
    state->result = kOutOfSequence;
  } else {
    RunHandler(selector, state);
  }
  *result = state->result;
}

int16_t ShowAbout(PluginState* state) {
  ShowAboutFor(state->host);
  return state->result;
}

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
