// The about selector, and the texts the native support library shows for it.
#include <mutex>

#include "driver.h"
#include "support/support.h"

namespace zerov::driver {
namespace {

// The support library's sink is a plain function: it collects into the one
// list that ShowAbout points it at while the module runs.
std::mutex gAboutMutex;
std::vector<std::string>* gAboutLines = nullptr;

void ZV_CDECL CollectAboutLines(const char* const* lines, int count) {
  if (gAboutLines == nullptr) return;
  for (int i = 0; i < count; ++i) gAboutLines->push_back(lines[i] != nullptr ? lines[i] : "");
}

}  // namespace

AboutBox ShowAbout(Document& doc) {
  AboutBox box;
  std::lock_guard<std::mutex> lock(gAboutMutex);
  gAboutLines = &box.lines;
  SupportSetAboutSink(CollectAboutLines);
  const int32_t shownBefore = SupportAboutBoxesShown();
  doc.Call(SEL_ABOUT);
  box.shown = SupportAboutBoxesShown() != shownBefore;
  SupportSetAboutSink(nullptr);
  gAboutLines = nullptr;
  return box;
}

}  // namespace zerov::driver
