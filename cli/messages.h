// The one-line causes the tool prints for the module's result codes.
#pragma once

#include <cstdint>
#include <string>

namespace zerov::cli {

// Why a read failed, from its result and the selector that returned it.
// `hasGifSignature`: whether the file starts with a GIF signature, which
// tells "not a GIF file" from a GIF whose block structure is damaged (both
// are -30501 at read-begin).
std::string ReadFailureCause(int16_t result, int16_t failedSelector, bool hasGifSignature);

// The damage a salvaging read passed over (-30501 or -1 from read-continue).
std::string DamageCause(int16_t result);

// Why a save or estimate failed.
std::string SaveFailureCause(int16_t result);

// The driver's error texts for files start with the path; the tool names the
// file itself, so this drops a leading "PATH: " from `error`.
std::string WithoutPath(const std::string& error, const std::string& path);

// What the module itself answered, for -v: "read-continue returned -30501
// (ERR_BAD_GIF)", the step named as the module's selectors are and the code
// as the module names it ("a host service's code" for one it has no name
// for).
std::string ModuleResultText(int16_t selector, int16_t result);

// True for failures of the output file rather than of the input.
bool IsOutputFault(int16_t result);

}  // namespace zerov::cli
