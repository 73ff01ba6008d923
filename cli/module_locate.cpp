/*
 * Settles on one module path and tries to load that one alone: an explicit path comes before the
 * environment variable, and that before a search around the executable. The first source that
 * names a module is final, so a load failure there is reported and no later place is tried.
 */
#include "module_locate.h"

#include <cstdlib>
#include <vector>

#include "messages.h"
#include "quoting.h"
#include "system/paths.h"
#include "system/system.h"

namespace zerov::cli {
namespace {

std::unique_ptr<driver::Module> LoadFrom(const std::string& path, std::string* error) {
  std::string why;
  auto module = driver::Module::Load(path, &why);
  if (module == nullptr) {
    *error = "cannot load module " + DisplayName(path) + " (" + WithoutPath(why, path) + ")";
  }
  return module;
}

}  // namespace

std::unique_ptr<driver::Module> LoadModule(const std::string& explicitPath, std::string* error) {
  if (!explicitPath.empty()) return LoadFrom(explicitPath, error);
  const char* fromEnvironment = std::getenv("ZEROV_MODULE");
  // A variable set to the empty string counts as unset.
  if (fromEnvironment != nullptr && *fromEnvironment != '\0') return LoadFrom(fromEnvironment, error);

  const std::string executable = ExecutablePath();
  if (executable.empty()) {
    *error = "cannot tell where the tool lies; give the module with --module PATH";
    return nullptr;
  }
  const std::string folder = DirectoryOf(executable);
  const std::vector<std::string> candidates = {
      JoinPath(folder, kModuleFileName),
      JoinPath(JoinPath(JoinPath(folder, ".."), "plugin"), kModuleFileName),
      JoinPath(JoinPath(JoinPath(JoinPath(folder, ".."), "lib"), "zerov"), kModuleFileName),
  };
  for (const auto& candidate : candidates) {
    // Existence alone picks the candidate: a broken module beside the tool gives its load error,
    // even if a good one lies in ../plugin.
    if (FileExists(candidate)) return LoadFrom(candidate, error);
  }
  *error = std::string("cannot find ") + kModuleFileName + " beside the tool (" + DisplayName(folder) +
           "), in ../plugin or in ../lib/zerov; give it with --module PATH or ZEROV_MODULE";
  return nullptr;
}

}  // namespace zerov::cli
