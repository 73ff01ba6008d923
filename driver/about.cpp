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

std::vector<std::string> ShowAbout(Document& doc) {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(gAboutMutex);
  gAboutLines = &lines;
  SupportSetAboutSink(CollectAboutLines);
  doc.Call(SEL_ABOUT);
  SupportSetAboutSink(nullptr);
  gAboutLines = nullptr;
  return lines;
}

}  // namespace zerov::driver
