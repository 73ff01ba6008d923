/*
 * Turns a Windows error code into a bare phrase that fits inside a longer message, or into its
 * number when the system has no text for it.
 */
#include <windows.h>

#include "system_text.h"

namespace zerov::driver {

std::string SystemErrorText(int64_t code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
  // FormatMessageA allocated this buffer itself, so it is released with LocalFree, after message
  // has taken its copy.
  if (text != nullptr) LocalFree(text);
  // The system's texts end in a full stop and a line break.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  if (message.empty()) message = "system error " + std::to_string(code);
  return message;
}

}  // namespace zerov::driver
