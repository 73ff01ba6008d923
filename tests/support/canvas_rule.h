// The canvas a read builds, stated once more for the tests, apart from the
// rules the module and the host share (host/read_rules.h), so that neither
// is checked against itself: images in file order; one that reaches past
// the canvas's right (bottom) edge counts as starting at column (row) 0 and
// widens (heightens) the canvas to its own size when that is larger; a
// backdrop when an image, so placed, leaves part of the canvas uncovered;
// RGB once a second colour table (global or local) comes in.
#pragma once

#include <cstdint>
#include <vector>

namespace zerov::test {

struct PlacedImage {
  int64_t left = 0, top = 0, width = 0, height = 0;
  bool localTable = false;
};

struct ExpectedCanvas {
  int64_t width = 0, height = 0;
  bool backdrop = false;
  bool rgb = false;
  int64_t rows = 0;  // rows the read delivers: the backdrop's, then every image's
};

ExpectedCanvas CanvasOf(int64_t screenWidth, int64_t screenHeight, bool globalTable,
                        const std::vector<PlacedImage>& images);

}  // namespace zerov::test
