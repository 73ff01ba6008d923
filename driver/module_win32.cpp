// Loading the module on Windows: its registration from the resources, then
// LoadLibrary, ENTRYPOINT1 by ordinal 1 as a host resolves it, and the
// module's file imports routed through the driver.
#include <windows.h>

#include <utility>

#include "driver.h"
#include "registration.h"
#include "win32_imports.h"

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
  HookFileImports(library);
  std::unique_ptr<Module> module(new Module);
  module->library_ = library;
  module->entry_ = reinterpret_cast<EntryPointFn>(reinterpret_cast<void*>(entry));
  module->path_ = path;
  module->registration_ = std::move(registration);
  return module;
}

std::unique_ptr<Module> Module::Linked(EntryPointFn entry) {
  // The linked module's file calls go through this program's import table.
  HookFileImports(GetModuleHandleA(nullptr));
  std::unique_ptr<Module> module(new Module);
  module->entry_ = entry;
  module->path_ = "(linked)";
  return module;
}

Module::~Module() {
  if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

}  // namespace zerov::driver
