/*
 * Replays the images in file order on a growing canvas, so each one is judged against the size its
 * predecessors left.
 */
#include "support/canvas_rule.h"

#include <algorithm>

namespace zerov::test {

ExpectedCanvas CanvasOf(int64_t screenWidth, int64_t screenHeight, bool globalTable,
                        const std::vector<PlacedImage>& images) {
  ExpectedCanvas canvas;
  canvas.width = screenWidth;
  canvas.height = screenHeight;
  int tables = globalTable ? 1 : 0;
  for (const PlacedImage& image : images) {
    const bool pastRight = image.left + image.width > canvas.width;
    const bool pastBottom = image.top + image.height > canvas.height;
    if (pastRight) canvas.width = std::max(canvas.width, image.width);
    if (pastBottom) canvas.height = std::max(canvas.height, image.height);
    // On a canvas 10 wide, an image 5 wide at left 8 reaches 13, so it moves to column 0; the
    // canvas stays 10 wide and the uncovered columns call for a backdrop.
    const int64_t x = pastRight ? 0 : image.left;
    const int64_t y = pastBottom ? 0 : image.top;
    const bool coversAll = x == 0 && y == 0 && image.width >= canvas.width && image.height >= canvas.height;
    canvas.backdrop = canvas.backdrop || !coversAll;
    if (image.localTable) ++tables;
    canvas.rows += image.height;
  }
  canvas.rgb = tables >= 2;
  if (canvas.backdrop) canvas.rows += canvas.height;
  return canvas;
}

}  // namespace zerov::test
