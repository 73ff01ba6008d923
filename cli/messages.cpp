#include "messages.h"

#include "driver.h"

namespace zerov::cli {
namespace {

// What each result code tells the user, by what failed: a read, the damage a
// salvaging read passed over, a save. Null where the code means nothing of
// its own there; the driver's phrase and the number are printed instead.
struct ResultCauses {
  ResultCode code;
  const char* read;
  const char* damage;
  const char* save;
};

constexpr ResultCauses kResultCauses[] = {
    {RESULT_CANCELLED, "cancelled", nullptr, "cancelled"},
    {ERR_NO_MEMORY, "out of memory", nullptr, "out of memory"},
    {ERR_WRITE, "write error", nullptr, "write error"},
    {ERR_SEEK, "seek error", nullptr, "seek error"},
    // A short read of a local file is its end, met before the trailer.
    {ERR_READ, "truncated file", nullptr, "read error"},
    {ERR_BAD_CODE, "corrupt image data (bad LZW code)", "bad LZW code", nullptr},
    {ERR_UNSUPPORTED, "unsupported by this host", nullptr,
     "GIF saving needs a bitmap, grayscale or indexed image"},
    // A read's -30501 depends on where it came: see ReadFailureCause.
    {ERR_BAD_GIF, nullptr, "image data ends early", nullptr},
};

// The cause `column` of kResultCauses gives `result`, or the driver's phrase
// with the number.
std::string CauseOf(int16_t result, const char* ResultCauses::*column) {
  for (const ResultCauses& causes : kResultCauses) {
    if (causes.code == result && causes.*column != nullptr) return causes.*column;
  }
  return std::string(driver::ResultText(result)) + " (result " + std::to_string(result) + ")";
}

}  // namespace

std::string ReadFailureCause(int16_t result, int16_t failedSelector, bool hasGifSignature) {
  if (result == ERR_BAD_GIF) {
    if (failedSelector == SEL_READ_CONTINUE) return "truncated file (image data ends early)";
    // After a good signature the inventory refuses an unknown block, an LZW
    // code size above 11, an empty canvas or an image edge beyond 32767.
    return hasGifSignature ? "damaged GIF file (bad block, code size or image placement)"
                           : "not a GIF file";
  }
  return CauseOf(result, &ResultCauses::read);
}

std::string DamageCause(int16_t result) { return CauseOf(result, &ResultCauses::damage); }

std::string SaveFailureCause(int16_t result) { return CauseOf(result, &ResultCauses::save); }

std::string WithoutPath(const std::string& error, const std::string& path) {
  const std::string prefix = path + ": ";
  return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

bool IsOutputFault(int16_t result) { return result == ERR_WRITE || result == ERR_SEEK; }

}  // namespace zerov::cli
