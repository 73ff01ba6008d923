#include "quoting.h"

#include <cstdio>

#include "system/paths.h"

namespace zerov::cli {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the printable character that starts at `at`, or 0 when the
// byte there starts none.
size_t PrintableLength(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(at + i < text.size() ? text[at + i] : 0);
  };
  const unsigned char lead = byte(0);
  if (lead >= 0x20 && lead < 0x7F) return 1;
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // U+0080..U+009F are the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuation(byte(i))) return 0;
  }
  return length;
}

// A byte as a shell's $'...' writes it: the C escapes where there is one,
// else three octal digits.
std::string Escape(unsigned char byte) {
  static const char kLetters[] = "abtnvfr";  // 7 .. 13
  if (byte >= 7 && byte <= 13) return std::string("\\") + kLetters[byte - 7];
  char text[8];
  std::snprintf(text, sizeof text, "\\%03o", byte);
  return text;
}

}  // namespace

std::string DisplayName(const std::string& name) {
  if (IsStandardStream(name)) return "standard input";
  size_t at = 0;
  while (at < name.size()) {
    const size_t length = PrintableLength(name, at);
    if (length == 0) break;
    at += length;
  }
  if (at == name.size()) return name;
  std::string shown;
  for (at = 0; at < name.size();) {
    if (PrintableLength(name, at) > 0) {
      shown += '\'';
      for (size_t length; at < name.size() && (length = PrintableLength(name, at)) > 0; at += length) {
        // A quote ends the quoted run, stands escaped, and opens the next.
        shown += name[at] == '\'' ? std::string("'\\''") : name.substr(at, length);
      }
      shown += '\'';
    } else {
      shown += "$'";
      for (; at < name.size() && PrintableLength(name, at) == 0; ++at) {
        shown += Escape(static_cast<unsigned char>(name[at]));
      }
      shown += '\'';
    }
  }
  return shown;
}

std::string PrintableText(const std::string& text) {
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    const size_t length = PrintableLength(text, at);
    if (length == 0) {
      shown += Escape(static_cast<unsigned char>(text[at++]));
    } else {
      shown.append(text, at, length);
      at += length;
    }
  }
  return shown;
}

}  // namespace zerov::cli
