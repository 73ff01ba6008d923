// Paths the cross build bakes in are Unix paths; under wine the Unix root is
// drive Z:.
#pragma once

#include <string>

namespace zerov::test {

inline std::string WindowsPath(std::string path) {
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace zerov::test
