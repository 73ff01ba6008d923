// The about box's texts as the support library shows them: handed to the
// host's sink, or printed when no sink is installed. Both platforms'
// libraries use it for SupportShowAbout; the texts themselves are the
// module's, which passes them in.
#pragma once

#include <cstdio>

#include "support/support.h"

namespace zerov {

inline void ShowAboutText(AboutSinkFn sink, const char* const* lines, int32_t count) {
  if (sink != nullptr) {
    sink(lines, count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) std::puts(lines[i]);
}

}  // namespace zerov
