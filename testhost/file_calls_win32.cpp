// The module's file calls on Windows go through its import entries for
// KERNEL32's _lread, _lwrite and _llseek; the test host points those entries
// at the forwarders below, which ask the registry how each call goes.
#include <windows.h>

#include <cstdint>

#include "file_calls.h"
#include "file_faults.h"
#include "import_patch_win32.h"

namespace zerov::testhost {
namespace {

using file_faults::Admit;
using file_faults::AnyRegistered;
using file_faults::Operation;

using LreadFn = UINT(WINAPI*)(HFILE, LPVOID, UINT);
using LwriteFn = UINT(WINAPI*)(HFILE, LPCCH, UINT);
using LlseekFn = LONG(WINAPI*)(HFILE, LONG, int);

struct Kernel32File {
  LreadFn lread;
  LwriteFn lwrite;
  LlseekFn llseek;
};

template <typename Fn>
Fn Kernel32Function(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

const Kernel32File& Real() {
  static const Kernel32File real{Kernel32Function<LreadFn>("_lread"),
                                 Kernel32Function<LwriteFn>("_lwrite"),
                                 Kernel32Function<LlseekFn>("_llseek")};
  return real;
}

UINT WINAPI ForwardedLread(HFILE file, LPVOID buffer, UINT count) {
  if (!AnyRegistered()) return Real().lread(file, buffer, count);
  const int64_t allowed = Admit(file, Operation::kRead, count);
  if (allowed < 0) return static_cast<UINT>(HFILE_ERROR);
  if (allowed == 0 && count > 0) return 0;
  return Real().lread(file, buffer, static_cast<UINT>(allowed));
}

UINT WINAPI ForwardedLwrite(HFILE file, LPCCH buffer, UINT count) {
  if (!AnyRegistered()) return Real().lwrite(file, buffer, count);
  const int64_t allowed = Admit(file, Operation::kWrite, count);
  if (allowed < 0) return static_cast<UINT>(HFILE_ERROR);
  if (allowed == 0 && count > 0) return 0;
  return Real().lwrite(file, buffer, static_cast<UINT>(allowed));
}

LONG WINAPI ForwardedLlseek(HFILE file, LONG offset, int origin) {
  if (AnyRegistered() && Admit(file, Operation::kSeek, 0) < 0) return HFILE_ERROR;
  return Real().llseek(file, offset, origin);
}

}  // namespace

void RouteLoadedFileCalls(void* library) {
  const ImportPatch patches[] = {
      {"_lread", reinterpret_cast<void*>(&ForwardedLread)},
      {"_lwrite", reinterpret_cast<void*>(&ForwardedLwrite)},
      {"_llseek", reinterpret_cast<void*>(&ForwardedLlseek)},
  };
  PatchImports(static_cast<HMODULE>(library), "kernel32.dll", patches, 3);
}

// The module's code linked into this program calls through the program's
// own import table.
void RouteLinkedFileCalls() { RouteLoadedFileCalls(GetModuleHandleA(nullptr)); }

}  // namespace zerov::testhost

extern "C" {
// Referenced by the test host's link options so that the linker always
// takes this object, and with it the registry, from the archive.
int zerov_testhost_file_calls = 0;
}
