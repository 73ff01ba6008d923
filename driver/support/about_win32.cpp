// PLUGIN.dll's side of the about box: the dialog procedure the module hands
// to DialogBoxParamA, and the same text path as the native library for hosts
// that show the texts themselves.
#include <atomic>

#include "support/about_text.h"
#include "support/support.h"

namespace {
AboutSinkFn gAboutSink = nullptr;
std::atomic<int32_t> gAboutBoxesShown{0};
}  // namespace

extern "C" {

// The box has no buttons, yet the dialog manager still turns Enter into
// IDOK and Esc into IDCANCEL. The static texts do not take the mouse (no
// SS_NOTIFY), so a click on them reaches the box itself.
INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      ++gAboutBoxesShown;
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      EndDialog(dialog, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

ZV_SUPPORT_API void ZV_CDECL SupportSetAboutSink(AboutSinkFn sink) { gAboutSink = sink; }

void ZV_CDECL SupportShowAbout(const char* const* lines, int32_t count) {
  zerov::ShowAboutText(gAboutSink, lines, count);
  ++gAboutBoxesShown;
}

ZV_SUPPORT_API int32_t ZV_CDECL SupportAboutBoxesShown() { return gAboutBoxesShown.load(); }

}  // extern "C"
