// zerov's own definitions of the PNG reader's, the quantizer's and the JPEG
// library's functions (codec_calls.h): each loads libzerov-codecs.so on the
// first call into any of them and forwards to the real function. The tool's
// code calls the libraries as declared in their headers; only the zerov
// program links this file, the tests and benchmarks link the libraries.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "on_demand/codec_calls.h"
#include "system/paths.h"
#include "system/system.h"

namespace {

struct Helper {
  void* handle = nullptr;
  const ZerovCodecCalls* calls = nullptr;
};

// The helper's path: beside the tool (the build tree, the unpacked
// archive) or in ../lib/zerov (installed), where the module lies too.
// Named by its full path: the program has no run path (and a sanitizer's
// dlopen would search its own).
std::string HelperPath() {
  const std::string folder = zerov::cli::DirectoryOf(zerov::cli::ExecutablePath());
  const std::string beside = zerov::cli::JoinPath(folder, ZEROV_CODECS_LIBRARY);
  const std::string installed = zerov::cli::JoinPath(folder, "../lib/zerov/" ZEROV_CODECS_LIBRARY);
  return zerov::cli::FileExists(beside) || !zerov::cli::FileExists(installed) ? beside : installed;
}

// The helper, loaded once for the whole process (several jobs may make
// their first call at once). Without it, or with one of another build,
// zerov stops as the system loader would have stopped it at start before
// the libraries were loaded on demand: a message and status 127.
const Helper& TheHelper() {
  static const Helper helper = [] {
    Helper loaded;
    const std::string path = HelperPath();
    loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string why;
    if (loaded.handle == nullptr) {
      why = dlerror();
    } else if (auto* get = reinterpret_cast<ZerovCodecCallsFn*>(dlsym(loaded.handle, ZEROV_CODEC_CALLS_NAME))) {
      loaded.calls = get();
      if (loaded.calls->size != sizeof(ZerovCodecCalls)) {
        loaded.calls = nullptr;
        why = path + ": made by another build of zerov";
      }
    } else {
      why = path + ": no " ZEROV_CODEC_CALLS_NAME;
    }
    if (loaded.calls == nullptr) {
      std::fprintf(stderr, "zerov: error while loading shared libraries: %s\n", why.c_str());
      std::_Exit(127);
    }
    return loaded;
  }();
  return helper;
}

const ZerovCodecCalls& Calls() { return *TheHelper().calls; }

#if ZEROV_CODECS_QUANTIZER
// The OpenMP runtime the quantizer brings, when it brings one: the tool
// looks for these two among the process's symbols (picture/quantize.cpp), so the
// program exports them (-Wl,--export-dynamic-symbol) and they load the
// helper first. The library's own calls of omp_get_max_threads come here
// too and go on to the runtime, which is looked up in the helper's
// libraries only, never among the program's own symbols.
void* OpenMpFunction(const char* name) { return dlsym(TheHelper().handle, name); }
#endif

}  // namespace

#define ZEROV_CODEC_FORWARD(result, name, parameters, arguments) \
  result name parameters { return Calls().name arguments; }

#define ZEROV_CODEC_NORETURN_FORWARD(result, name, parameters, arguments) \
  result name parameters { Calls().name arguments; }

extern "C" {
ZEROV_PNG_CALLS(ZEROV_CODEC_FORWARD)
ZEROV_PNG_NORETURN_CALLS(ZEROV_CODEC_NORETURN_FORWARD)
#if ZEROV_CODECS_QUANTIZER
ZEROV_QUANTIZER_CALLS(ZEROV_CODEC_FORWARD)

void omp_set_num_threads(int count) {
  using Set = void (*)(int);
  static const auto set = reinterpret_cast<Set>(OpenMpFunction("omp_set_num_threads"));
  if (set != nullptr) set(count);
}

int omp_get_max_threads(void) {
  using Max = int (*)();
  static const auto max = reinterpret_cast<Max>(OpenMpFunction("omp_get_max_threads"));
  return max != nullptr ? max() : 1;
}
#endif
#if ZEROV_CODECS_JPEG
ZEROV_JPEG_CALLS(ZEROV_CODEC_FORWARD)
#endif
}
