// Native modules carry their records as named ELF sections; they are read
// from the file itself, before the module is loaded, as a host reads PE
// resources.
#include <fstream>
#include <iterator>

#include "module_registration.h"
#include "host/registration.h"

namespace zerov::driver {

bool ReadRegistration(const std::string& path, Module::Registration* registration,
                      std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read the module file";
    return false;
  }
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  std::vector<uint8_t> pimi, kind;
  std::string why;
  if (!FindElfSection(file, ZEROV_PIMI_SECTION, &pimi, &why) ||
      !FindElfSection(file, ZEROV_KIND_SECTION, &kind, &why) ||
      !CheckRegistration(pimi, kind, registration, &why)) {
    *error = path + ": not registered as a GIF format module (" + why + ")";
    return false;
  }
  return true;
}

bool ReadModuleVersion(const std::string& path, ModuleVersion*, std::string* error) {
  *error = path + ": a native module carries no version block";
  return false;
}

}  // namespace zerov::driver
