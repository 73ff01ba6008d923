#include <cstring>

#include "system_text.h"

namespace zerov::driver {

std::string SystemErrorText(int64_t code) {
  // strerror's buffer is shared between threads; the GNU strerror_r returns
  // either its own static text or `buffer`.
  char buffer[256];
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  return text != nullptr && *text != '\0' ? text : "system error " + std::to_string(code);
}

}  // namespace zerov::driver
