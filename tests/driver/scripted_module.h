// A stand-in module for testing the driver itself: an entry point whose
// behaviour the test scripts, run inside Document::Call with the host
// services live, so that each host guarantee can be checked without the GIF
// code in the way.
#pragma once

#include <cstdint>
#include <functional>

#include "driver.h"

namespace zerov::test {

using ScriptFn =
    std::function<void(int16_t selector, HostBlock* block, intptr_t* slot, int16_t* result)>;

// The entry point to hand to a Document: runs the script of the current
// thread; an empty one does nothing.
void ZV_CDECL ScriptedEntry(int16_t selector, HostBlock* block, intptr_t* slot, int16_t* result);

// Installs `script` for the current thread until the guard goes away. Out
// of line, so that the thread's script is reached in one place only: GCC 12
// with -fsanitize=undefined can test a stale flag for the null check of a
// thread_local's address when that address is taken inline.
class ScriptGuard {
 public:
  explicit ScriptGuard(ScriptFn script);
  ~ScriptGuard();
  ScriptGuard(const ScriptGuard&) = delete;
  ScriptGuard& operator=(const ScriptGuard&) = delete;
};

}  // namespace zerov::test
