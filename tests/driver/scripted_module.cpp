/*
 * Keeps one script for each thread and runs it on every selector call, so that a script set on one
 * thread stays unseen by others.
 */
#include "scripted_module.h"

#include <utility>

namespace zerov::test {
namespace {

thread_local ScriptFn tScript;

}  // namespace

void ZV_CDECL ScriptedEntry(int16_t selector, HostBlock* block, intptr_t* slot, int16_t* result) {
  if (tScript) tScript(selector, block, slot, result);
}

ScriptGuard::ScriptGuard(ScriptFn script) { tScript = std::move(script); }

ScriptGuard::~ScriptGuard() { tScript = nullptr; }

}  // namespace zerov::test
