// JPEG files for the tool's tests, written and decoded by libjpeg directly
// (not through the tool's own reader), and the byte surgery that damages
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zerov::test {

struct JpegFixture {
  int width = 0;
  int height = 0;
  int components = 3;  // 1 gray, 3 RGB, 4 CMYK
  std::vector<uint8_t> samples;
};

// The fixture as libjpeg encodes it at `quality`: colour with 2 x 2 chroma
// subsampling, baseline or progressive.
std::vector<uint8_t> EncodeJpeg(const JpegFixture& jpeg, int quality, bool progressive = false);

// libjpeg's own decode of a file, damaged or not, with its own recovery and
// its warnings unsaid: one byte per component, or RGB triples when `rgb`.
std::vector<uint8_t> DecodeJpeg(const std::vector<uint8_t>& file, bool rgb = false);

// Where a JPEG's entropy data starts: just past its first start-of-scan
// segment (the file's size when it has none).
size_t JpegScanDataAt(const std::vector<uint8_t>& jpeg);

// `jpeg` with its baseline frame header claiming width x height, its data
// left as it is.
std::vector<uint8_t> WithJpegSize(std::vector<uint8_t> jpeg, int width, int height);

}  // namespace zerov::test
