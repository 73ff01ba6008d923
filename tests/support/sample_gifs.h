// Small GIF files built in code, one of each kind a reader meets: valid ones
// over the main read paths and broken ones with the common faults. Programs
// that compare two builds of the module run them all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/gif_builder.h"

namespace zerov::test {

struct SampleGif {
  std::string name;  // usable as a file name
  std::vector<uint8_t> bytes;
  bool whole;        // a read takes it without an error
};
std::vector<SampleGif> SampleGifs();

// The tables and images the samples are made of, for more of their kind:
// GradientTable(entries, 3), and pixels (i * 7 + i / 3 + left + top) % colors.
ColorTable SampleTable(size_t entries);
ImageSpec SampleImage(uint16_t left, uint16_t top, uint16_t width, uint16_t height, int colors);

}  // namespace zerov::test
