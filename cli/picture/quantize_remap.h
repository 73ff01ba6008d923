// The quantizer's second half: every pixel of an RGB picture given the
// palette entry nearest to it (squared distance in RGB, ties to the lower
// index), plainly or with Floyd-Steinberg error diffusion. The palette comes
// from libimagequant (quantize.cpp); its own remapping takes 1.3 to 1.6 s of
// one processor on a 12-megapixel photo, where this takes 0.1 to 0.35 s
// (bench/README.md). Nothing here needs the library, so every build has it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zerov::cli {

using Rgb = std::array<uint8_t, 3>;

// The nearest entry of a palette of 1..256 entries to any colour. The
// colour cube is cut into cells of 4 x 4 x 4 values; the first lookup in a
// cell lists the entries that can be nearest to some colour inside it, so a
// lookup compares a few entries instead of all. The list is drawn from
// that of the cell's box of 8 values a side, drawn in turn from its box of
// 16. The lists grow as cells are met: one object per thread.
class NearestEntry {
 public:
  explicit NearestEntry(const std::vector<Rgb>& palette);
  uint8_t Find(int red, int green, int blue) {
    const int cell = (red >> 2) << 12 | (green >> 2) << 6 | (blue >> 2);
    int32_t at = cells_[static_cast<size_t>(cell)];
    if (at < 0) at = ListCell(cell);
    // Each candidate packed as red | green << 8 | blue << 16 | index << 24,
    // in groups of four (the last padded with the first), behind a count of
    // groups. A key of distance << 8 | index: its least is the nearest, ties
    // to the lower index, compared without a branch.
    const uint32_t* candidate = &lists_[static_cast<size_t>(at)];
    const uint32_t groups = *candidate++;
    uint32_t best = UINT32_MAX;
    for (uint32_t g = 0; g < groups; ++g, candidate += 4) {
      for (int k = 0; k < 4; ++k) {
        const uint32_t packed = candidate[k];
        const int dr = red - static_cast<int>(packed & 0xFF);
        const int dg = green - static_cast<int>(packed >> 8 & 0xFF);
        const int db = blue - static_cast<int>(packed >> 16 & 0xFF);
        const uint32_t key = static_cast<uint32_t>(dr * dr + dg * dg + db * db) << 8 | packed >> 24;
        best = key < best ? key : best;
      }
    }
    return static_cast<uint8_t>(best);
  }

 private:
  int32_t ListCell(int cell);
  int32_t ListCoarse(int level, int box);

  std::vector<Rgb> palette_;
  // Boxes of 16 (level 0) and 8 values a side: each an offset into its
  // level's lists (count, then entry indices), -1 before its first use.
  std::vector<int32_t> coarse_[2];
  std::vector<uint16_t> coarseLists_[2];
  std::vector<int32_t> cells_;  // per cell: offset into lists_, -1 before its first use
  std::vector<uint32_t> lists_;
};

// The distinct colours of `pixels` (RGB triples) in the order they first
// appear, when there are at most `limit` (1..256); false as soon as there
// are more.
bool DistinctColors(const uint8_t* rgb, size_t pixels, int limit, std::vector<Rgb>* colors);

// How to map a picture. With `refine`, every pixel is first mapped to its
// nearest entry, and each entry moved to the mean of its pixels (one step
// of k-means: the palette was chosen from a sample, and by the library's
// measure of colour, not this one's); black stays, being the module's
// padding colour. Then `dither` 0 maps each pixel to its nearest entry;
// above 0, up to 1, Floyd-Steinberg diffuses that share of each pixel's
// error to its neighbours, in stripes of rows, and only where the first
// mapping gave a pixel's neighbours its own entry (a flat area, where a
// gradient would band; texture and edges hide banding and are left
// undithered, which also keeps the file smaller). Without `refine`
// (a palette of the picture's own colours) one plain mapping is all.
// Bands of rows (and stripes) are shared among up to `threads` threads,
// each mapped the same whichever thread maps it: the result never depends
// on the threads. `progress(done, total)` is called with the rows finished
// over all passes, at least every 64 rows, from any of the threads; when
// it returns false the work stops.
struct RemapJob {
  const uint8_t* rgb = nullptr;  // width x height RGB triples
  int width = 0;
  int height = 0;
  bool refine = true;
  float dither = 1.0f;
  int threads = 1;
  std::function<bool(int done, int total)> progress;
};

// One index per pixel into `indices` (width x height bytes) for *palette
// (1..256 entries, moved by `refine`), and into *errorSum (when given) the
// sum over all samples of the absolute difference between picture and
// entry. False when progress stopped it (the indices are then partly
// written).
bool RemapPicture(const RemapJob& job, std::vector<Rgb>* palette, uint8_t* indices, uint64_t* errorSum = nullptr);

// How many threads one quantization may map with: the processors left to
// each job when `jobs` (the -j value, 0 for one per processor) run over
// `files` at once, at least one and at most kMostRemapThreads.
int RemapThreads(int jobs, int files, int processors);

// Beyond this, more threads gain little: the mapping is then a small part
// of a save, and each thread lists its own cells.
constexpr int kMostRemapThreads = 2;

}  // namespace zerov::cli
