// What loading a module does the same way on every platform.
#include "driver.h"

namespace zerov::driver {

std::unique_ptr<Module> Module::Linked(EntryPointFn entry) {
  std::unique_ptr<Module> module(new Module);
  module->entry_ = entry;
  module->path_ = "(linked)";
  return module;
}

}  // namespace zerov::driver
