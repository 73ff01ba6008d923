// A stand-in module for testing the driver itself: an entry point whose
// behaviour the test scripts, run inside Document::Call with the host
// services live, so that each host guarantee can be checked without the GIF
// code in the way.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "driver.h"

namespace zerov::test {

using ScriptFn =
    std::function<void(int16_t selector, HostBlock* block, intptr_t* slot, int16_t* result)>;

// The script of the current thread; an empty one does nothing.
extern thread_local ScriptFn tScript;

// The entry point to hand to a Document: runs tScript.
void ZV_CDECL ScriptedEntry(int16_t selector, HostBlock* block, intptr_t* slot, int16_t* result);

// Installs `script` for the current thread until the guard goes away.
class ScriptGuard {
 public:
  explicit ScriptGuard(ScriptFn script) { tScript = std::move(script); }
  ~ScriptGuard() { tScript = nullptr; }
  ScriptGuard(const ScriptGuard&) = delete;
  ScriptGuard& operator=(const ScriptGuard&) = delete;
};

}  // namespace zerov::test
