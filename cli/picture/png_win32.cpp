// libpng has no package for the Windows build: there the tool's PNG files go
// through the zlib back end.
#include "picture/png.h"
#include "picture/png_zlib.h"

namespace zerov::cli {

bool ReadPng(InputStream& in, const PngReadLimits& limits, PngPicture* picture,
             std::string* error) {
  return zlibpng::ReadPng(in, limits, picture, error);
}

bool ReadPng(const std::string& path, int maxSide, PngPicture* picture, std::string* error) {
  return zlibpng::ReadPng(path, maxSide, picture, error);
}

bool WritePng(OutputStream& out, const PngPicture& picture, std::string* error) {
  return zlibpng::WritePng(out, picture, error);
}

bool WritePng(const std::string& path, const PngPicture& picture, std::string* error) {
  return zlibpng::WritePng(path, picture, error);
}

}  // namespace zerov::cli
