// Between the PNG side and the host side: a PNG picture as the host image a
// save hands to the module, and the canvas a read leaves as a PNG picture.
// Both take their argument's pixels over rather than copy them: a canvas may
// be hundreds of megabytes.
#pragma once

#include <cstdint>

#include "driver.h"
#include "picture/png.h"

namespace zerov::cli {

// Palette PNG -> indexed (palette padded to 256 entries with black, as an
// editor holds a short palette; each pixel pointed at the first entry of its
// colour, so that duplicate entries cannot fall outside the GIF's table);
// 8-bit gray -> grayscale; 1-bit gray -> bitmap (PNG 0 is black, the host's
// bitmap 1 is black); RGB -> RGB, which the module refuses. pHYs becomes the
// 16.16 resolution.
driver::Image ImageFromPng(PngPicture&& picture);

// Indexed canvas -> palette PNG whose palette ends at the highest index the
// pixels use; RGB canvas -> RGB PNG. The 16.16 resolution becomes pHYs.
PngPicture PngFromCanvas(driver::Canvas&& canvas);

// Pixels of a palette picture whose index is past its palette's last entry
// (an editor shows them as the black the palette is padded with); 0 for
// other pictures.
int64_t PixelsPastPalette(const PngPicture& picture);

// 16.16 dots per inch <-> pixels per metre (rounded); 0 stays 0.
uint32_t PixelsPerMetreFromDpi(int32_t fixedDpi);
int32_t DpiFromPixelsPerMetre(uint32_t pixelsPerMetre);

}  // namespace zerov::cli
