// Loading the module natively: its registration from the file's ELF
// sections, then dlopen, and ENTRYPOINT1 by name (an ELF module has no
// ordinals).
#include <dlfcn.h>

#include <utility>

#include "driver.h"
#include "host_hooks.h"
#include "module_registration.h"

namespace zerov::driver {

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  // Registered first, from the file's sections alone: a module that is not a
  // GIF format module never gets its code run.
  Registration registration;
  std::string refused;
  if (!ReadRegistration(path, &registration, &refused)) {
    if (error != nullptr) *error = refused;
    return nullptr;
  }
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (error != nullptr) *error = dlerror();
    return nullptr;
  }
  void* entry = dlsym(library, "ENTRYPOINT1");
  if (entry == nullptr) {
    if (error != nullptr) *error = path + ": no ENTRYPOINT1 export";
    dlclose(library);
    return nullptr;
  }
  if (HostHooks* hooks = InstalledHostHooks()) hooks->ModuleLoaded(library);
  std::unique_ptr<Module> module(new Module);
  module->library_ = library;
  module->entry_ = reinterpret_cast<EntryPointFn>(entry);
  module->path_ = path;
  module->registration_ = std::move(registration);
  return module;
}

Module::~Module() {
  if (library_ != nullptr) dlclose(library_);
}

}  // namespace zerov::driver
