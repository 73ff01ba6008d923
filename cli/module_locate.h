// Finding and loading the module as a host does.
#pragma once

#include <memory>
#include <string>

#include "driver.h"

namespace zerov::cli {

// The module file name a host looks for.
constexpr const char* kModuleFileName = "ZEROV.ZKI";

// Loads `explicitPath` when given, else $ZEROV_MODULE when set, else
// ZEROV.ZKI beside the executable, else ../plugin/ZEROV.ZKI from it (the
// native build tree), else ../lib/zerov/ZEROV.ZKI (installed). Null with
// *error set (one line) when none loads.
std::unique_ptr<driver::Module> LoadModule(const std::string& explicitPath, std::string* error);

}  // namespace zerov::cli
