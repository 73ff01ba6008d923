// The canvas a read should leave, composed from giflib's decoded frames by
// the plug-in's rules: the canvas of support/canvas_rule.h; a backdrop of
// the background index when it needs one; images in file order at their
// recorded positions, clipped, no transparency. giflib is the oracle here
// only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zerov::test {

struct ReferenceCanvas {
  bool decoded = false;     // giflib read the whole file
  std::string error;        // giflib's complaint when it did not
  int imagesComposed = 0;   // frames giflib delivered in full and that are in the canvas
  int screenWidth = 0;       // as the screen descriptor gives it
  int screenHeight = 0;
  int maxRight = 0;         // largest left + width of the composed frames
  int maxBottom = 0;        // largest top + height
  bool rgb = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;   // width * height * (rgb ? 3 : 1)
  uint8_t palette[3][256] = {};  // the palette the read leaves (indexed delivery)
};

// True when this build has giflib to compare against.
bool HaveReferenceDecoder();

// Composes the reference for the file at `path`. When giflib fails part way,
// the frames it completed are composed and `decoded` is false.
ReferenceCanvas BuildReference(const std::string& path);
// The same for a file's bytes.
ReferenceCanvas BuildReference(const std::vector<uint8_t>& bytes);

}  // namespace zerov::test
