// The system's own words for an error code, for messages: errno natively, a
// GetLastError code on Windows. Shared by the driver's file references and
// the tool.
#pragma once

#include <cstdint>
#include <string>

namespace zerov::driver {

// "No space left on device"; never empty (an unknown code reads as
// "system error N").
std::string SystemErrorText(int64_t code);

}  // namespace zerov::driver
