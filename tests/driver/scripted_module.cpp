#include "scripted_module.h"

namespace zerov::test {

thread_local ScriptFn tScript;

void ZV_CDECL ScriptedEntry(int16_t selector, HostBlock* block, intptr_t* slot, int16_t* result) {
  if (tScript) tScript(selector, block, slot, result);
}

}  // namespace zerov::test
