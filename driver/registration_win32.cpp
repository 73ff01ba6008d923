// Windows modules carry their records as PE resources. The module is first
// mapped as a data file, so that none of its code (not even its attach
// routine) runs before the records have been accepted.
#include <windows.h>

#include "registration.h"
#include "host/registration.h"

namespace zerov::driver {
namespace {

// The bytes of resource `type`, id 1, or false with *why set.
bool ResourceBytes(HMODULE library, const char* type, std::vector<uint8_t>* bytes,
                   std::string* why) {
  HRSRC found = FindResourceA(library, MAKEINTRESOURCEA(ZEROV_REGISTRATION_ID), type);
  if (found == nullptr) {
    *why = std::string("no ") + type + " resource";
    return false;
  }
  const DWORD size = SizeofResource(library, found);
  HGLOBAL loaded = LoadResource(library, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    *why = std::string("cannot load the ") + type + " resource (error " +
           std::to_string(GetLastError()) + ")";
    return false;
  }
  const auto* start = static_cast<const uint8_t*>(data);
  // The resource memory belongs to the mapped module, so the bytes are copied out before
  // ReadRegistration frees the library.
  bytes->assign(start, start + size);
  return true;
}

}  // namespace

bool ReadRegistration(const std::string& path, Module::Registration* registration,
                      std::string* error) {
  HMODULE library = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (library == nullptr) {
    *error = path + ": cannot load (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  std::vector<uint8_t> pimi, kind;
  std::string why;
  // Evaluation stops at the first failure, so why describes that one, and CheckRegistration runs
  // only once both records have been found.
  const bool ok = ResourceBytes(library, "PIMI", &pimi, &why) &&
                  ResourceBytes(library, "_ZKIF", &kind, &why) &&
                  CheckRegistration(pimi, kind, registration, &why);
  // Unmapped on success and failure alike; pimi and kind are copies and do not depend on the
  // mapping.
  FreeLibrary(library);
  if (!ok) *error = path + ": not registered as a GIF format module (" + why + ")";
  return ok;
}

}  // namespace zerov::driver
