// The functions the module imports from the host's support library
// (PLUGIN.dll on Windows, libPLUGIN.so natively). The library defines them
// from these declarations; the module calls nothing else of the host's but
// the services of the parameter block.
//
// All use the C calling convention (arguments pushed right to left, the
// caller pops them) except AboutDlgProc, a dialog procedure.
#pragma once

#include <cstdint>

#include "host/host.h"

extern "C" {
// Writes the length in bytes of the open file to *length; 0 or a result code.
int16_t ZV_CDECL GetEOF(int32_t fileRef, int32_t* length);
// The host allocator's code for its last failed allocation; nonzero after one.
int16_t ZV_CDECL MemError();
// Shows the about box's texts, top to bottom, by the support library's own
// means: the module's way natively, where there is no dialog resource to
// show. (On Windows the library keeps it for hosts; the module shows its
// dialog instead.)
void ZV_CDECL SupportShowAbout(const char* const* lines, int32_t count);
}

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The module takes the dialog procedure's address from the import table;
// the library exports it under its undecorated name (plugin.def).
#if defined(ZEROV_SUPPORT_BUILD)
#define ZV_DIALOG_PROC_API
#else
#define ZV_DIALOG_PROC_API __declspec(dllimport)
#endif

extern "C" {
// The about box's dialog procedure, which the module hands to
// DialogBoxParamA: ends the box on a mouse click, Enter (IDOK) or Esc
// (IDCANCEL). The module has none of its own.
ZV_DIALOG_PROC_API INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam,
                                                 LPARAM lParam);
}
#endif
