// The host's support library (PLUGIN.dll on Windows, libPLUGIN.so natively).
// It defines the functions the module imports, declared with the rest of
// the host contract in host/imports.h, and these calls of its own, by which
// our host tells the library what its allocator did and where the about
// box's texts go.
#pragma once

#include <cstdint>

#include "host/imports.h"

#if defined(_WIN32)
#if defined(ZEROV_SUPPORT_BUILD)
#define ZV_SUPPORT_API __declspec(dllexport)
#else
#define ZV_SUPPORT_API __declspec(dllimport)
#endif
#else
#define ZV_SUPPORT_API __attribute__((visibility("default")))
#endif

extern "C" {
// The driver's allocator records the outcome of each allocation on the
// calling thread: 0 after a success, its failure code after a failure. Frees
// leave it alone, so a failure stays visible through the cleanup after it.
ZV_SUPPORT_API void ZV_CDECL SupportSetMemError(int16_t code);

// Where SupportShowAbout hands the about box's texts: the host installs a
// sink; without one they go to standard output, one per line.
using AboutSinkFn = void(ZV_CDECL*)(const char* const* lines, int count);
ZV_SUPPORT_API void ZV_CDECL SupportSetAboutSink(AboutSinkFn sink);

// How many about boxes the library has shown: texts handed to the sink or
// printed, and on Windows every dialog the system opened with AboutDlgProc.
// The module ignores what DialogBoxParamA returns, and without a display it
// returns -1 before the procedure sees a message; a host that compares the
// count before and after SEL_ABOUT learns whether anything was shown.
ZV_SUPPORT_API int32_t ZV_CDECL SupportAboutBoxesShown();
}
