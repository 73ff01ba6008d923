/*
 * Turns the point where a PNG's image data stopped into a range of rows, and a range into warning
 * text. SetRowsMadeUp leaves the cause alone, so its caller supplies that. Both functions treat a
 * last row below the first as an empty range.
 */
#include "picture/damage.h"

#include <vector>

namespace zerov::cli {

void SetRowsMadeUp(int width, int height, bool interlaced, int pass, int row, PictureDamage* damage) {
  damage->firstMadeUpRow = 0;
  damage->lastMadeUpRow = -1;
  damage->inPart = false;
  if (!interlaced) {
    // A `row` equal to height gives an empty range.
    damage->firstMadeUpRow = row;
    damage->lastMadeUpRow = height - 1;
    return;
  }
  // Each row as the passes leave it: some of its pixels missing, some decoded.
  std::vector<bool> missing(static_cast<size_t>(height)), decoded(static_cast<size_t>(height));
  for (int p = 0; p < 7; ++p) {
    const InterlacePass& geometry = kAdam7[p];
    if (geometry.xStart >= width) continue;  // a pass without columns has no pixels
    for (int y = geometry.yStart; y < height; y += geometry.yStep) {
      // `row` is a picture row, not a count within the pass. For 8 x 8 stopped at pass 5, row 4,
      // rows 4 and 6 lack that pass and 1, 3, 5, 7 the last: the range is 1 to 7.
      if (p > pass || (p == pass && y >= row)) {
        missing[static_cast<size_t>(y)] = true;
      } else {
        decoded[static_cast<size_t>(y)] = true;
      }
    }
  }
  int first = height, last = -1;
  for (int y = 0; y < height; ++y) {
    if (!missing[static_cast<size_t>(y)]) continue;
    if (first == height) first = y;
    last = y;
  }
  if (last < 0) return;
  damage->firstMadeUpRow = first;
  damage->lastMadeUpRow = last;
  // The range can enclose complete rows, like row 2 in that example; they set inPart too.
  for (int y = first; y <= last; ++y) damage->inPart = damage->inPart || decoded[static_cast<size_t>(y)];
}

std::string PictureDamageText(const PictureDamage& damage, int height) {
  const int first = damage.firstMadeUpRow, last = damage.lastMadeUpRow;
  std::string rows;
  if (last < first) {
    rows = "no row is made up";
  } else {
    const std::string of = " of " + std::to_string(height);
    rows = first == last ? "row " + std::to_string(first) + of + " is made up"
                         : "rows " + std::to_string(first) + " to " + std::to_string(last) + of + " are made up";
    if (damage.inPart) rows += " in whole or in part";
  }
  return damage.cause + "; " + rows;
}

}  // namespace zerov::cli
