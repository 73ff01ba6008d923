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

// The module's steps by selector (SEL_ABOUT = 0 first), as the tool's texts
// name them.
constexpr const char* kSelectorNames[kSelectorCount] = {
    "about",           "read-prepare",     "read-begin",        "read-continue",
    "read-end",        "options-prepare",  "options-begin",     "options-continue",
    "options-end",     "estimate-prepare", "estimate-begin",    "estimate-continue",
    "estimate-end",    "write-prepare",    "write-begin",       "write-continue",
    "write-end",
};

struct ResultName {
  ResultCode code;
  const char* name;
};

constexpr ResultName kResultNames[] = {
    {RESULT_OK, "RESULT_OK"},         {RESULT_CANCELLED, "RESULT_CANCELLED"},
    {ERR_BAD_CODE, "ERR_BAD_CODE"},   {ERR_READ, "ERR_READ"},
    {ERR_WRITE, "ERR_WRITE"},         {ERR_SEEK, "ERR_SEEK"},
    {ERR_NO_MEMORY, "ERR_NO_MEMORY"}, {ERR_UNSUPPORTED, "ERR_UNSUPPORTED"},
    {ERR_BAD_GIF, "ERR_BAD_GIF"},
};

}  // namespace

std::string ModuleResultText(int16_t selector, int16_t result) {
  const std::string step = selector >= 0 && selector < kSelectorCount ? kSelectorNames[selector]
                                                                      : "selector " + std::to_string(selector);
  std::string name = "a host service's code";
  for (const ResultName& known : kResultNames) {
    if (known.code == result) name = known.name;
  }
  return step + " returned " + std::to_string(result) + " (" + name + ")";
}

std::string ReadFailureCause(int16_t result, int16_t failedSelector, bool hasGifSignature) {
  if (result == ERR_BAD_GIF) {
    if (failedSelector == SEL_READ_CONTINUE) return "truncated file (image data ends early)";
    // After a good signature the inventory refuses an unknown block, an LZW
    // code size above kLzwMaxRootBits, an empty canvas or an image edge
    // beyond kMaxHostExtent (host/read_rules.h).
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
