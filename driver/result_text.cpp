#include "driver.h"

namespace zerov::driver {
namespace {

struct ResultPhrase {
  ResultCode code;
  const char* text;
};

// One phrase for each code the module names; the codes a host service
// passes on unchanged (a buffer allocator's, MemError's) have none.
constexpr ResultPhrase kResultPhrases[] = {
    {RESULT_OK, "ok"},
    {RESULT_CANCELLED, "cancelled"},
    {ERR_BAD_CODE, "corrupt image data (bad LZW code)"},
    {ERR_READ, "read error or truncated file"},
    {ERR_WRITE, "write error"},
    {ERR_SEEK, "seek error"},
    {ERR_NO_MEMORY, "out of memory or bad file reference"},
    {ERR_UNSUPPORTED, "unsupported by this host"},
    {ERR_BAD_GIF, "not a GIF file, or a corrupt or truncated GIF"},
};

}  // namespace

const char* ResultText(int16_t result) {
  for (const ResultPhrase& phrase : kResultPhrases) {
    if (phrase.code == result) return phrase.text;
  }
  return "unknown result code";
}

}  // namespace zerov::driver
