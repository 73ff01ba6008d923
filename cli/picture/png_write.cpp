// The tool writes its PNGs with the zlib back end on every platform: it
// deflates large pictures on several threads, which libpng's one stream
// cannot. What this build's writer did not write it still refuses.
#include "picture/png.h"
#include "picture/png_zlib.h"

namespace zerov::cli {

bool WritePng(OutputStream& out, const PngPicture& picture, std::string* error) {
  // An open never makes gray; a gray picture here is a caller's mistake.
  if (picture.kind == PngPicture::Kind::kGray) {
    *error = "no image to write";
    return false;
  }
  return zlibpng::WritePng(out, picture, error);
}

bool WritePng(const std::string& path, const PngPicture& picture, std::string* error) {
  if (picture.kind == PngPicture::Kind::kGray) {
    *error = "no image to write";
    return false;
  }
  return zlibpng::WritePng(path, picture, error);
}

}  // namespace zerov::cli
