// What a read of a damaged PNG or JPEG kept when told to go on past the
// damage (PngReadLimits::salvage): the first damage in the reader's words,
// and which rows hold pixels the file did not give.
#pragma once

#include <string>

namespace zerov::cli {

struct PictureDamage {
  // Empty when the file was whole; else the first damage, as a failed read
  // would have put it ("truncated PNG file (it ends at byte 130)").
  std::string cause;
  // Rows firstMadeUpRow to lastMadeUpRow hold pixels the read made up (the
  // reader's fill, not the file's data); none when lastMadeUpRow is below
  // firstMadeUpRow.
  int firstMadeUpRow = 0;
  int lastMadeUpRow = -1;
  // Those rows may hold decoded pixels as well (interlaced or progressive
  // data, where every row is built over several passes).
  bool inPart = false;
};

// One pass of Adam7 interlace: its first column and row, and its steps.
struct InterlacePass {
  int xStart, yStart, xStep, yStep;
};
constexpr InterlacePass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
// The one pass of a picture without interlace.
constexpr InterlacePass kEveryPixel = {0, 0, 1, 1};

// Sets the rows of *damage for a PNG of width x height whose image data
// stopped before row `row` of pass `pass` (0 to 6; 0 without interlace):
// the rows of that pass from `row` on, and every row of the later passes,
// lack their pixels.
void SetRowsMadeUp(int width, int height, bool interlaced, int pass, int row, PictureDamage* damage);

// The warning's text after the file's name: the cause, then "rows 16 to 47
// of 48 are made up" ("... made up in whole or in part" when inPart, "all
// 48 rows were decoded" when there are none).
std::string PictureDamageText(const PictureDamage& damage, int height);

}  // namespace zerov::cli
