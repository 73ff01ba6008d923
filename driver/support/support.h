// The host's support library (PLUGIN.dll on Windows, libPLUGIN.so natively):
// the functions the module imports, and the calls by which our host tells the
// library what its allocator did.
#pragma once

#include <cstdint>

#include "host/host.h"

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
// Imported by the module (declared for it in host/host.h):
//   int16_t GetEOF(int32_t fileRef, int32_t* length);
//   int16_t MemError();

// The driver's allocator records the outcome of each allocation on the
// calling thread: 0 after a success, its failure code after a failure. Frees
// leave it alone, so a failure stays visible through the cleanup after it.
ZV_SUPPORT_API void ZV_CDECL SupportSetMemError(int16_t code);

// Native builds: shows the about box's texts by the library's own means
// (the host installs the sink; without one they go to standard output).
using AboutSinkFn = void(ZV_CDECL*)(const char* const* lines, int count);
ZV_SUPPORT_API void ZV_CDECL SupportSetAboutSink(AboutSinkFn sink);
ZV_SUPPORT_API void ZV_CDECL SupportShowAbout(intptr_t instance, int32_t parentWindow);
}

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Exported under its undecorated name by plugin.def, not by dllexport, which
// would export the decorated stdcall name instead.
#if defined(ZEROV_SUPPORT_BUILD)
#define ZV_SUPPORT_DEF_API
#else
#define ZV_SUPPORT_DEF_API __declspec(dllimport)
#endif

extern "C" {
// The about box's dialog procedure, which the module hands to DialogBoxParamA:
// ends the box on a mouse click, Enter (IDOK) or Esc (IDCANCEL).
ZV_SUPPORT_DEF_API INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam,
                                                 LPARAM lParam);
}
#endif
