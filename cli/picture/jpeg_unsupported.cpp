// A zerov built without libjpeg: JPEG files are refused, with the reason.
#include "picture/jpeg.h"

namespace zerov::cli {

bool JpegBuiltIn() { return false; }

bool ReadJpeg(InputStream&, const PngReadLimits&, PngPicture*, std::string* error) {
  *error = "a JPEG file, and this zerov was built without the JPEG library (libjpeg); save a PNG instead";
  return false;
}

}  // namespace zerov::cli
