/*
 * Writes the printf-style message to stderr as one line and flushes it first, since abort need not
 * flush streams.
 */
#include "contract.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zerov::driver {

void ContractViolation(const char* format, ...) {
  std::fputs("zerov driver: contract violation: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace zerov::driver
