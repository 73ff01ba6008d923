// Small inputs and checks shared by the tool's tests: GIFs built in code, PNG
// fixtures, and what a scratch folder holds after a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "png_fixture.h"
#include "support/gif_builder.h"

namespace zerov::test {

constexpr int kFailed = 1, kUsage = 2, kCancelled = 130;
// The bytes of an existing output, which a failed run must leave alone.
extern const std::vector<uint8_t> kPrecious;

ColorTable FourColours();

// One image covering its screen, with a global table.
std::vector<uint8_t> SimpleGif(uint16_t width, uint16_t height, const std::vector<uint8_t>& pixels,
                               uint8_t aspectByte = 0, bool interlaced = false);

// A canvas of width x height delivered as RGB (two local tables) with two
// 1-pixel images on it: the backdrop paints the rest. Bytes: a few dozen.
std::vector<uint8_t> RgbCanvasBomb(uint16_t width, uint16_t height);

// A character device node in the scratch folder (1,3 is a null device, 1,7
// a full one); false when this process may not make one, or not use it (a
// folder on a file system mounted without devices).
bool MakeDevice(const std::string& path, unsigned major, unsigned minor);

// `count` indices below `modulo` in a pattern no encoder shortens much.
std::vector<uint8_t> Pattern(size_t count, int modulo);

// Entries of the scratch folder other than the ones named.
std::vector<std::string> Others(const ScratchDir& dir, const std::vector<std::string>& expected);

PngFixture MakePng(int colorType, int depth, int width, int height, std::vector<uint16_t> samples,
                   std::vector<Triple> palette = {});

bool Contains(const std::string& text, const std::string& part);

// The first made-up row a salvage warning of a save names ("...; rows 16 to
// 47 of 48 are made up"), or -1 when it names none.
int FirstMadeUpRow(const std::string& messages);

}  // namespace zerov::test
