// The module's access to the document info block (host/doc_info.h), which
// the read and the save share.
#pragma once

#include <cstdint>

#include "host/doc_info.h"
#include "state/plugin_state.h"

namespace zerov {

// When host->docInfoHandle is null: allocates and zero-fills the block and
// stores its handle (-108 when the allocation failed, the handle staying
// null). Otherwise returns state->result unchanged.
int16_t EnsureDocInfo(PluginState* state);

// The info block of the current call (host->docInfoHandle must exist).
inline DocInfo* DocInfoOf(PluginState* state) {
  return Deref<DocInfo>(state->host->docInfoHandle);
}

}  // namespace zerov
