// Without the system dialog services there is no dialog resource to show:
// the module hands its about box's texts to the support library, which
// shows them by its own means.
#include "host/imports.h"
#include "platform/platform.h"
#include "resources/zerov_resources.h"

namespace zerov {

void PlatformShowAbout(intptr_t /*instance*/, int32_t /*parentWindow*/) {
  const char* lines[ZEROV_ABOUT_LINE_COUNT];
  for (int i = 0; i < ZEROV_ABOUT_LINE_COUNT; ++i) lines[i] = resources::kAboutLines[i].text;
  SupportShowAbout(lines, ZEROV_ABOUT_LINE_COUNT);
}

}  // namespace zerov
