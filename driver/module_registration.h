// Registering a module as a host does before it ever calls it: the module's
// PIMI and _ZKIF records (PE resources on Windows, named ELF sections
// natively) must name the GIF format and the save modes this host expects,
// or the module is refused and its entry point never resolved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver.h"

namespace zerov::driver {

// Checks the two raw records: both long enough, both naming "CompuServe GIF"
// (zero-terminated at offset 2), and the PIMI save-mode word at 0x1B equal
// to 7 (bitmap, grayscale, indexed). On success fills *registration and
// returns true; otherwise *error says what is wrong.
bool CheckRegistration(const std::vector<uint8_t>& pimi, const std::vector<uint8_t>& kind,
                       Module::Registration* registration, std::string* error);

// The contents of the section called `name` in the ELF image `file` (32- or
// 64-bit, little-endian). False with *error set when the image is malformed
// or has no such section; never reads outside `file`.
bool FindElfSection(const std::vector<uint8_t>& file, const std::string& name,
                    std::vector<uint8_t>* contents, std::string* error);
// The same on `size` bytes at `data` (a mapped file).
bool FindElfSection(const uint8_t* data, size_t size, const std::string& name,
                    std::vector<uint8_t>* contents, std::string* error);

// Reads the module file at `path` and registers it from its records: ELF
// sections natively, resources loaded as data on Windows. False with *error
// set when the file has no records or they fail CheckRegistration.
bool ReadRegistration(const std::string& path, Module::Registration* registration,
                      std::string* error);

}  // namespace zerov::driver
