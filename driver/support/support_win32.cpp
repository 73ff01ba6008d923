// PLUGIN.dll: the services the module imports, over Win32. Exported names
// come from plugin.def.
#include <windows.h>

#include <climits>

#include "support/support.h"

namespace {

// Thread-local slot of the last allocation outcome. Allocated once at
// process attach; TLS_OUT_OF_INDEXES means MemError reports a failure for
// every allocation rather than a success it cannot vouch for.
DWORD gMemErrorSlot = TLS_OUT_OF_INDEXES;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gMemErrorSlot = TlsAlloc();
  } else if (reason == DLL_PROCESS_DETACH && gMemErrorSlot != TLS_OUT_OF_INDEXES) {
    TlsFree(gMemErrorSlot);
    gMemErrorSlot = TLS_OUT_OF_INDEXES;
  }
  return TRUE;
}

// The host's file references are HFILEs, which on Win32 are file handles.
int16_t ZV_CDECL GetEOF(int32_t fileRef, int32_t* length) {
  const HANDLE file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fileRef));
  DWORD high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -39;
  // Lengths beyond what an int32 holds are reported as the largest it holds.
  *length = (high != 0 || low > static_cast<DWORD>(INT32_MAX)) ? INT32_MAX
                                                                : static_cast<int32_t>(low);
  return 0;
}

int16_t ZV_CDECL MemError() {
  if (gMemErrorSlot == TLS_OUT_OF_INDEXES) return -108;
  // The slot holds the code as an unsigned 16-bit value; a fresh thread's 0 is "no failure".
  return static_cast<int16_t>(reinterpret_cast<uintptr_t>(TlsGetValue(gMemErrorSlot)));
}

void ZV_CDECL SupportSetMemError(int16_t code) {
  if (gMemErrorSlot == TLS_OUT_OF_INDEXES) return;
  TlsSetValue(gMemErrorSlot, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(static_cast<uint16_t>(code))));
}

}  // extern "C"
