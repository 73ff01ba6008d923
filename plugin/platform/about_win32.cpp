// The about box through the system's dialog services: dialog 16000 from the
// module's own resources, run by the host's dialog procedure.
#include "host/imports.h"
#include "platform/platform.h"
#include "resources/zerov_resources.h"

namespace zerov {

// The box's own outcome does not matter: whatever DialogBoxParamA answers,
// the about call succeeds.
void PlatformShowAbout(intptr_t instance, int32_t parentWindow) {
  DialogBoxParamA(reinterpret_cast<HINSTANCE>(instance), MAKEINTRESOURCEA(ZEROV_ABOUT_DIALOG_ID),
                  reinterpret_cast<HWND>(static_cast<intptr_t>(parentWindow)), AboutDlgProc, 0);
}

}  // namespace zerov
