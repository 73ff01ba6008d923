// Where a test host looks into this host: the file references it opens and
// closes and the modules it loads, so that it can count the module's file
// calls and fail them on purpose. The host installs no hooks of its own;
// without them each hook point costs one test of a null pointer.
#pragma once

#include <cstdint>

namespace zerov::driver {

class HostHooks {
 public:
  // A file reference has just been opened: `ref` is what the module gets.
  virtual void FileOpened(int32_t ref) = 0;
  // A file reference is about to close; `ref` may name another file after.
  virtual void FileClosing(int32_t ref) = 0;
  // Module::Load loaded `library` (an HMODULE on Windows, a dlopen handle
  // natively) and is about to hand it out.
  virtual void ModuleLoaded(void* library) = 0;

 protected:
  ~HostHooks() = default;
};

// Installs `hooks` for the whole process (null removes them). Call before
// the first file reference opens: a reference opened earlier is not seen.
void InstallHostHooks(HostHooks* hooks);
// The installed hooks, or null.
HostHooks* InstalledHostHooks();

}  // namespace zerov::driver
