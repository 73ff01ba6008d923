// The about box's texts as the support library hands them to the host's
// sink, or prints them when no sink is installed. Both platforms' libraries
// use it for SupportShowAbout.
#pragma once

#include <cstdio>

#include "resources/zerov_resources.h"
#include "support/support.h"

namespace zerov {

inline void ShowAboutText(AboutSinkFn sink) {
  const char* lines[ZEROV_ABOUT_LINE_COUNT];
  for (int i = 0; i < ZEROV_ABOUT_LINE_COUNT; ++i) lines[i] = resources::kAboutLines[i].text;
  if (sink != nullptr) {
    sink(lines, ZEROV_ABOUT_LINE_COUNT);
    return;
  }
  for (const char* line : lines) std::puts(line);
}

}  // namespace zerov
