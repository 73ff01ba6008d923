// Loading the module on Windows: its registration from the resources, then
// LoadLibrary and ENTRYPOINT1 by ordinal 1, as a host resolves it. The
// module's imports are left as the loader bound them.
#include <windows.h>

#include <utility>

#include "driver.h"
#include "host_hooks.h"
#include "module_registration.h"

namespace zerov::driver {

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  // Registered first, from the resources alone: a module that is not a GIF
  // format module never gets its code run.
  Registration registration;
  std::string refused;
  if (!ReadRegistration(path, &registration, &refused)) {
    if (error != nullptr) *error = refused;
    return nullptr;
  }
  HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) {
    if (error != nullptr)
      *error = path + ": cannot load (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  FARPROC entry = GetProcAddress(library, MAKEINTRESOURCEA(1));
  if (entry == nullptr) {
    if (error != nullptr) *error = path + ": no export with ordinal 1";
    FreeLibrary(library);
    return nullptr;
  }
  if (HostHooks* hooks = InstalledHostHooks()) hooks->ModuleLoaded(library);
  std::unique_ptr<Module> module(new Module);
  module->library_ = library;
  module->entry_ = reinterpret_cast<EntryPointFn>(reinterpret_cast<void*>(entry));
  module->path_ = path;
  module->registration_ = std::move(registration);
  return module;
}

Module::~Module() {
  if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

}  // namespace zerov::driver
