/*
 * Creates the document info block only when the host block holds none, keeping existing contents.
 */
#include "state/doc_info_block.h"

#include <cstring>

namespace zerov {

int16_t EnsureDocInfo(PluginState* state) {
  HostBlock* host = state->host;
  if (host->docInfoHandle != nullptr) return state->result;
  host->docInfoHandle = host->allocHandle(static_cast<int32_t>(sizeof(DocInfo)));
  if (host->docInfoHandle == nullptr) {
    state->result = ERR_NO_MEMORY;
    return ERR_NO_MEMORY;
  }
  // DocInfoOf dereferences host->docInfoHandle, so this must follow the null test.
  std::memset(DocInfoOf(state), 0, sizeof(DocInfo));
  return state->result;
}

}  // namespace zerov
