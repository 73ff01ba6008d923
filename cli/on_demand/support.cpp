// zerov's own definitions of the support library's host calls
// (driver/support/support.h). The program does not link libPLUGIN.so, so
// that it needs no run path at all: the library comes with the module
// (driver::Module::Load takes the one beside it), and these forward to that
// instance, the one whose functions the module imports. Before any module
// is loaded there is nobody to tell: they do nothing.
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <string>

#include "support/support.h"

namespace {

// The loaded support library's path as the loader holds it, or "". (dlopen
// with RTLD_NOLOAD and the bare name would search every system folder first.)
std::string LoadedSupportPath() {
  std::string path;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* found) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string tail = "/libPLUGIN.so";
        if (name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return 0;
        *static_cast<std::string*>(found) = name;
        return 1;
      },
      &path);
  return path;
}

// `name` in the support library once it is loaded; looked up again while
// it is not.
template <typename Function>
Function Resolved(std::atomic<Function>* cache, const char* name) {
  Function function = cache->load(std::memory_order_acquire);
  if (function != nullptr) return function;
  const std::string path = LoadedSupportPath();
  void* library = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return nullptr;
  function = reinterpret_cast<Function>(dlsym(library, name));
  dlclose(library);  // the module holds the library for as long as it is loaded
  cache->store(function, std::memory_order_release);
  return function;
}

}  // namespace

extern "C" {

void ZV_CDECL SupportSetMemError(int16_t code) {
  static std::atomic<void(ZV_CDECL*)(int16_t)> cache{nullptr};
  if (auto set = Resolved(&cache, "SupportSetMemError")) set(code);
}

void ZV_CDECL SupportSetAboutSink(AboutSinkFn sink) {
  static std::atomic<void(ZV_CDECL*)(AboutSinkFn)> cache{nullptr};
  if (auto set = Resolved(&cache, "SupportSetAboutSink")) set(sink);
}

int32_t ZV_CDECL SupportAboutBoxesShown() {
  static std::atomic<int32_t(ZV_CDECL*)()> cache{nullptr};
  auto shown = Resolved(&cache, "SupportAboutBoxesShown");
  return shown != nullptr ? shown() : 0;
}
}
