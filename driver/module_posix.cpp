// Loading the module natively: its registration from the file's ELF
// sections, then dlopen, and ENTRYPOINT1 by name (an ELF module has no
// ordinals).
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <utility>

#include "driver.h"
#include "host_hooks.h"
#include "module_registration.h"

namespace zerov::driver {
namespace {

constexpr const char* kSupportLibrary = "libPLUGIN.so";

// The support library for a program that has none yet (the zerov tool
// does not link it), loaded by its full path: the module's dependency on it
// is then met by the library already there, and the loader searches no
// folder for it. It is the one beside the module, else the one beside the
// program or in its ../lib/zerov, where the program's run path would have
// found it. Null when one was there already, or none lies there (the
// module's own run path may find one then).
void* SupportForModule(const std::string& modulePath) {
  // Asked of the loaded objects, not of dlopen: RTLD_NOLOAD with a bare
  // name searches every system folder before it answers no.
  const auto isSupport = [](struct dl_phdr_info* info, size_t, void*) {
    const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    const std::string tail = std::string("/") + kSupportLibrary;
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0 ? 1 : 0;
  };
  if (dl_iterate_phdr(isSupport, nullptr) != 0) return nullptr;
  const auto folderOf = [](const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  };
  const std::string beside = folderOf(modulePath) + kSupportLibrary;
  if (access(beside.c_str(), F_OK) == 0) return dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  char program[4096];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return nullptr;
  const std::string folder = folderOf(std::string(program, static_cast<size_t>(length)));
  for (const std::string& candidate : {folder + kSupportLibrary, folder + "../lib/zerov/" + kSupportLibrary}) {
    if (access(candidate.c_str(), F_OK) == 0) return dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  // Registered first, from the file's sections alone: a module that is not a
  // GIF format module never gets its code run.
  Registration registration;
  std::string refused;
  if (!ReadRegistration(path, &registration, &refused)) {
    if (error != nullptr) *error = refused;
    return nullptr;
  }
  void* support = SupportForModule(path);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  void* entry = library != nullptr ? dlsym(library, "ENTRYPOINT1") : nullptr;
  if (entry == nullptr) {
    if (error != nullptr) *error = library == nullptr ? dlerror() : path + ": no ENTRYPOINT1 export";
    if (library != nullptr) dlclose(library);
    if (support != nullptr) dlclose(support);
    return nullptr;
  }
  if (HostHooks* hooks = InstalledHostHooks()) hooks->ModuleLoaded(library);
  std::unique_ptr<Module> module(new Module);
  module->library_ = library;
  module->support_ = support;
  module->entry_ = reinterpret_cast<EntryPointFn>(entry);
  module->path_ = path;
  module->registration_ = std::move(registration);
  return module;
}

Module::~Module() {
  if (library_ != nullptr) dlclose(library_);
  if (support_ != nullptr) dlclose(support_);
}

}  // namespace zerov::driver
