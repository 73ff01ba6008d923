// A zerov built without libimagequant: RGB pictures are refused, with the
// reason.
#include "picture/quantize.h"

namespace zerov::cli {

bool QuantizerBuiltIn() { return false; }

std::string QuantizerVersion() { return ""; }

bool QuantizeToPalette(PngPicture*, const QuantizeOptions&, const std::atomic<bool>&, QuantizeReport*,
                       std::string* error, const QuantizeProgress&) {
  *error =
      "an RGB picture needs the colour quantizer, and this zerov was built without it (libimagequant); "
      "save a palette, gray or 1-bit picture instead";
  return false;
}

bool QuantizationAbandoned() { return false; }

}  // namespace zerov::cli
