// The rules a read of the module follows that a host must know to plan or
// explain one: what the host block can carry, the LZW code sizes the
// module's string table holds, and how the canvas is built from the images.
// The module applies them; the host's walk of a file and the tool's
// messages take them from here, so that both sides give the same answer.
#pragma once

#include <cstdint>

namespace zerov {

// Rows, columns and band edges travel as int16: a logical screen, an
// image's far edge or a saved image's side beyond this cannot be carried.
constexpr int32_t kMaxHostExtent = 32767;

// True when an image from `start` over `extent` pixels ends within what the
// host block carries; the read refuses the file for an image past it,
// whose band edge would wrap.
constexpr bool WithinHostExtent(int32_t start, int32_t extent) {
  return start + extent <= kMaxHostExtent;
}
constexpr bool FitsHostExtent(int32_t left, int32_t top, int32_t width, int32_t height) {
  return WithinHostExtent(left, width) && WithinHostExtent(top, height);
}

// The LZW string table and the widest code.
constexpr int kLzwTableSize = 4096;
constexpr int kLzwMaxCodeWidth = 12;
// The largest LZW minimum code size a read accepts: its roots, clear and end
// code must fit the table.
constexpr int kLzwMaxRootBits = 11;

// The canvas a read delivers on grows image by image, in file order. An
// image reaching past its right or bottom edge is taken as starting at that
// edge's origin, and the canvas grows to the image's own size, not to its
// far edge: a canvas already larger keeps its size, so images that fitted
// before are not cut off. The read still places the image at its recorded
// position; its band may reach past the canvas. Grows *canvasWidth x
// *canvasHeight (the logical screen before the first image) for one image;
// true when the image then leaves part of the canvas uncovered, so that a
// backdrop is painted first.
inline bool GrowCanvasFor(int32_t left, int32_t top, int32_t width, int32_t height,
                          int32_t* canvasWidth, int32_t* canvasHeight) {
  if (left + width > *canvasWidth) {
    left = 0;
    if (width > *canvasWidth) *canvasWidth = width;
  }
  if (top + height > *canvasHeight) {
    top = 0;
    if (height > *canvasHeight) *canvasHeight = height;
  }
  return left != 0 || top != 0 || *canvasWidth > width || *canvasHeight > height;
}

// Pixels travel as RGB once a read meets a second colour table: one local
// table without a global one can still be the palette, while a local table
// beside the global one, or a second local table, means images need
// different palettes. `localTables`: the local tables met so far.
constexpr bool DeliversRgb(int64_t localTables, bool globalTable) {
  return localTables > 1 || (localTables == 1 && globalTable);
}

}  // namespace zerov
