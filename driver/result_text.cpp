#include "driver.h"

namespace zerov::driver {

const char* ResultText(int16_t result) {
  switch (result) {
    case 0: return "ok";
    case 1: return "cancelled";
    case -1: return "corrupt image data (bad LZW code)";
    case -19: return "read error or truncated file";
    case -20: return "write error";
    case -39: return "seek error";
    case -108: return "out of memory or bad file reference";
    case -30500: return "unsupported by this host";
    case -30501: return "not a GIF file, or a corrupt or truncated GIF";
    default: return "unknown result code";
  }
}

}  // namespace zerov::driver
