// Without the system's dialog services the support library shows the about
// box's texts through the sink our host installs.
#include <atomic>

#include "support/about_text.h"
#include "support/support.h"

namespace {
AboutSinkFn gAboutSink = nullptr;
std::atomic<int32_t> gAboutBoxesShown{0};
}  // namespace

extern "C" {

ZV_SUPPORT_API void ZV_CDECL SupportSetAboutSink(AboutSinkFn sink) { gAboutSink = sink; }

ZV_SUPPORT_API void ZV_CDECL SupportShowAbout(const char* const* lines, int32_t count) {
  zerov::ShowAboutText(gAboutSink, lines, count);
  ++gAboutBoxesShown;
}

ZV_SUPPORT_API int32_t ZV_CDECL SupportAboutBoxesShown() { return gAboutBoxesShown.load(); }

}  // extern "C"
