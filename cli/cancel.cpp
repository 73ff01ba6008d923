/*
 * Reads CancelCheck's poll limit from the environment, where -1 turns the limit off.
 */
#include "cancel.h"

#include <cstdlib>

namespace zerov::cli {

int64_t TestCancelAfterFromEnvironment() {
  const char* text = std::getenv("ZEROV_TEST_CANCEL_AFTER");
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // "5x" gives -1, while 0 passes and cancels at the first poll.
  if (*end != '\0' || value < 0) return -1;
  return value;
}

}  // namespace zerov::cli
