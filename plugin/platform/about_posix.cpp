// Without the system dialog services the support library shows the about
// box's texts by its own means.
#include "platform/platform.h"
#include "support/support.h"

namespace zerov {

void PlatformShowAbout(intptr_t instance, int32_t parentWindow) {
  SupportShowAbout(instance, parentWindow);
}

}  // namespace zerov
