#include "messages.h"

#include "driver.h"
#include "entry/results.h"

namespace zerov::cli {
namespace {

// The codes every operation can meet in the same sense.
const char* CommonCause(int16_t result) {
  switch (result) {
    case RESULT_CANCELLED:
      return "cancelled";
    case ERR_NO_MEMORY:
      return "out of memory";
    case ERR_WRITE:
      return "write error";
    case ERR_SEEK:
      return "seek error";
    default:
      return nullptr;
  }
}

std::string Unlisted(int16_t result) {
  return std::string(driver::ResultText(result)) + " (result " + std::to_string(result) + ")";
}

}  // namespace

std::string ReadFailureCause(int16_t result, int16_t failedSelector, bool hasGifSignature) {
  switch (result) {
    case ERR_BAD_GIF:
      if (failedSelector == SEL_READ_CONTINUE) return "truncated file (image data ends early)";
      // After a good signature the inventory refuses an unknown block, an LZW
      // code size above 11, an empty canvas or an image edge beyond 32767.
      return hasGifSignature ? "damaged GIF file (bad block, code size or image placement)"
                             : "not a GIF file";
    case ERR_READ:
      // A short read of a local file is its end, met before the trailer.
      return "truncated file";
    case ERR_BAD_CODE:
      return "corrupt image data (bad LZW code)";
    case ERR_UNSUPPORTED:
      return "unsupported by this host";
    default:
      break;
  }
  if (const char* cause = CommonCause(result)) return cause;
  return Unlisted(result);
}

std::string DamageCause(int16_t result) {
  switch (result) {
    case ERR_BAD_GIF:
      return "image data ends early";
    case ERR_BAD_CODE:
      return "bad LZW code";
    default:
      return Unlisted(result);
  }
}

std::string SaveFailureCause(int16_t result) {
  switch (result) {
    case ERR_UNSUPPORTED:
      return "GIF saving needs a bitmap, grayscale or indexed image";
    case ERR_READ:
      return "read error";
    default:
      break;
  }
  if (const char* cause = CommonCause(result)) return cause;
  return Unlisted(result);
}

std::string WithoutPath(const std::string& error, const std::string& path) {
  const std::string prefix = path + ": ";
  return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

bool IsOutputFault(int16_t result) { return result == ERR_WRITE || result == ERR_SEEK; }

}  // namespace zerov::cli
