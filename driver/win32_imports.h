// Redirecting a loaded module's imports on Windows, by which the driver puts
// itself between the module and KERNEL32's file functions.
#pragma once

#include <windows.h>

namespace zerov::driver {

struct ImportPatch {
  const char* name;   // the imported function, by name
  void* replacement;  // same signature and calling convention
};

// Points every import entry of `module` that names one of `patches` in the
// import table of `dll` (compared without case) at its replacement.
void PatchImports(HMODULE module, const char* dll, const ImportPatch* patches, int count);

// Points the module's _lread, _lwrite and _llseek at the driver's forwarders,
// which inject the faults registered for each file reference.
void HookFileImports(void* module);

}  // namespace zerov::driver
