// Reducing an RGB picture to a palette, as an editor's "convert to indexed"
// does before a GIF save: libimagequant natively (quantize.cpp); a build
// without it (the Windows tool: no package) refuses (quantize_unsupported.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "picture/png.h"

namespace zerov::cli {

struct QuantizeOptions {
  int colors = 256;     // 2..256: the most palette entries
  float dither = 1.0f;  // Floyd-Steinberg error diffusion, 0 (none) .. 1 (full)
  int threads = 1;      // the most that map the pixels (RemapThreads)
  // The library's effort, 1 (best) .. 10 (fastest), and the most pixels it
  // chooses the palette from: a larger picture is sampled, every n-th pixel
  // of every n-th row. Chosen by error and time in bench/README.md.
  int speed = 4;
  int64_t samplePixels = 250000;
};

// What a quantization gave.
struct QuantizeReport {
  int colors = 0;          // palette entries in use
  double meanError = 0.0;  // mean absolute difference per sample (0..255), indexed against the RGB picture
};

// True when this zerov was built with the quantizer.
bool QuantizerBuiltIn();

// The libimagequant version built against, as "2.17.0"; "" without it.
std::string QuantizerVersion();

// Rows of the picture done out of its rows, the search for the palette
// counted as the first quarter of them; called from the quantization's
// threads, never after an interrupt was seen.
using QuantizeProgress = std::function<void(int32_t done, int32_t total)>;

// kRgb `picture` -> kPalette (at most options.colors entries, one index per
// pixel), its size and resolution kept. A picture of at most options.colors
// colours keeps them exactly. Otherwise, when options.colors is a power of
// two under 256, black is one of the entries: the module writes the colour
// table up to its first black entry, which follows the palette when the
// palette has none, and a table of 2^k colours would then take 2^(k+1)
// entries. The RGB samples are freed once mapped. False with *error set: "cancelled" when `interrupted` was set
// while it ran (answered within a few hundredths of a second), the
// library's failure, or (a build without the quantizer) the reason RGB
// pictures cannot be saved. `interrupted` must outlive the process's
// threads: a quantization left at an interrupt still reads it.
bool QuantizeToPalette(PngPicture* picture, const QuantizeOptions& options,
                       const std::atomic<bool>& interrupted, QuantizeReport* report, std::string* error,
                       const QuantizeProgress& progress = {});

// True once a quantization was left running to answer an interrupt. Its
// thread may still be inside the library: the process must then end with
// std::_Exit, not return from main, so that nothing it uses is destroyed
// under it.
bool QuantizationAbandoned();

}  // namespace zerov::cli
