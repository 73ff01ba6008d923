// Loading the module natively: dlopen, and ENTRYPOINT1 by name (an ELF
// module has no ordinals).
#include <dlfcn.h>

#include "driver.h"

namespace zerov::driver {

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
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
  std::unique_ptr<Module> module(new Module);
  module->library_ = library;
  module->entry_ = reinterpret_cast<EntryPointFn>(entry);
  module->path_ = path;
  // Registration comes from the module's PIMI/_ZKIF resources, which only
  // the Windows build carries; a native module leaves it empty.
  return module;
}

std::unique_ptr<Module> Module::Linked(EntryPointFn entry) {
  std::unique_ptr<Module> module(new Module);
  module->entry_ = entry;
  module->path_ = "(linked)";
  return module;
}

Module::~Module() {
  if (library_ != nullptr) dlclose(library_);
}

}  // namespace zerov::driver
