// Redirecting a loaded module's imports on Windows, by which the test host
// puts itself between the module and KERNEL32's file functions.
#pragma once

#include <windows.h>

namespace zerov::testhost {

struct ImportPatch {
  const char* name;   // the imported function, by name
  void* replacement;  // same signature and calling convention
};

// Points every import entry of `module` that names one of `patches` in the
// import table of `dll` (compared without case) at its replacement.
void PatchImports(HMODULE module, const char* dll, const ImportPatch* patches, int count);

}  // namespace zerov::testhost
