// Windows modules carry their records as PE resources. The module is first
// mapped as a data file, so that none of its code (not even its attach
// routine) runs before the records have been accepted.
#include <windows.h>

#include <cstdio>

#include "module_registration.h"
#include "host/registration.h"

namespace zerov::driver {
namespace {

// The bytes of resource `type`, id 1, or false with *why set.
bool ResourceBytes(HMODULE library, const char* type, std::vector<uint8_t>* bytes,
                   std::string* why) {
  // The id is an integer and goes through MAKEINTRESOURCEA, while the type is a name, so the
  // lookup matches only a resource stored under that type string with a numeric id.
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
  // The pointer leads into the mapped module and lasts only until FreeLibrary, so the bytes are
  // copied out; the handle from LoadResource needs no release.
  const auto* start = static_cast<const uint8_t*>(data);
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
  // The chain stops at the first failure, so `why` tells of that one, and CheckRegistration sees
  // the records only when both were found.
  const bool ok = ResourceBytes(library, "PIMI", &pimi, &why) &&
                  ResourceBytes(library, "_ZKIF", &kind, &why) &&
                  CheckRegistration(pimi, kind, registration, &why);
  // Reached on success and failure alike; the records and `why` are copies, so the message below
  // can still use them.
  FreeLibrary(library);
  if (!ok) *error = path + ": not registered as a GIF format module (" + why + ")";
  return ok;
}

namespace {

std::string Quad(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
         "." + std::to_string(LOWORD(low));
}

}  // namespace

bool ReadModuleVersion(const std::string& path, ModuleVersion* version, std::string* error) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::vector<uint8_t> block(size);
  // A size of 0 means there is no version block to read; it is tested first, so the empty buffer
  // is never passed on.
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
    *error = path + ": no version block (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // VerQueryValueA points `value` into `block`, which must therefore outlive every use of it.
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    *error = path + ": the version block has no fixed part";
    return false;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // Both are set before the string lookups, so a false return further down leaves them filled in.
  version->fileVersion = Quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  version->productVersion = Quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  // The string table is named after the first language and code page the
  // block lists.
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    *error = path + ": the version block lists no language";
    return false;
  }
  const auto* translation = static_cast<const WORD*>(value);
  char key[64];
  // The language comes first, then the code page: 0x0409 and 0x04B0 give
  // "\StringFileInfo\040904B0\FileVersion", 36 characters, which fits the key buffer.
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04X%04X\\FileVersion", translation[0], translation[1]);
  if (!VerQueryValueA(block.data(), key, &value, &length) || length == 0) {
    *error = path + ": the version block has no FileVersion string";
    return false;
  }
  version->version = static_cast<const char*>(value);
  return true;
}

}  // namespace zerov::driver
