#include "picture/quantize_remap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace zerov::cli {
namespace {

constexpr int kCells = 64 * 64 * 64;

// Squared distances from `value` to the nearest and the farthest value of
// [low, low + side - 1], one channel's share.
void ChannelReach(int value, int low, int side, int* nearest, int* farthest) {
  const int high = low + side - 1;
  const int in = value < low ? low - value : value > high ? value - high : 0;
  const int out = std::max(std::abs(value - low), std::abs(value - high));
  *nearest = in * in;
  *farthest = out * out;
}

// Calls keep(index) for those of `entries` that can be the nearest entry to
// some colour of the box from `low` (per channel) of `side` values: those
// no farther from the box than the least of the entries' farthest reaches.
template <typename Keep>
void EntriesNearBox(const std::vector<Rgb>& palette, const uint16_t* entries, int count,
                    const std::array<int, 3>& low, int side, Keep keep) {
  int nearest[256];
  int bound = INT32_MAX;
  for (int k = 0; k < count; ++k) {
    const Rgb& colour = palette[entries[k]];
    int near = 0, far = 0;
    for (int c = 0; c < 3; ++c) {
      int channelNear = 0, channelFar = 0;
      ChannelReach(colour[c], low[c], side, &channelNear, &channelFar);
      near += channelNear;
      far += channelFar;
    }
    nearest[k] = near;
    bound = std::min(bound, far);
  }
  for (int k = 0; k < count; ++k) {
    if (nearest[k] <= bound) keep(entries[k]);
  }
}

}  // namespace

NearestEntry::NearestEntry(const std::vector<Rgb>& palette) : palette_(palette), cells_(kCells, -1) {
  if (palette_.empty()) palette_.push_back({0, 0, 0});
  if (palette_.size() > 256) palette_.resize(256);
  coarse_[0].assign(16 * 16 * 16, -1);
  coarse_[1].assign(32 * 32 * 32, -1);
}

int32_t NearestEntry::ListCoarse(int level, int box) {
  const int perSide = 16 << level;
  const int side = 256 / perSide;
  const int red = box / (perSide * perSide), green = box / perSide % perSide, blue = box % perSide;
  uint16_t all[256];
  const uint16_t* entries = all;
  int count = static_cast<int>(palette_.size());
  if (level == 0) {
    for (int i = 0; i < count; ++i) all[i] = static_cast<uint16_t>(i);
  } else {
    // The box of the level above that holds this one.
    const int outer = (red >> 1) * 256 + (green >> 1) * 16 + (blue >> 1);
    int32_t outerAt = coarse_[0][static_cast<size_t>(outer)];
    if (outerAt < 0) outerAt = ListCoarse(0, outer);
    count = coarseLists_[0][static_cast<size_t>(outerAt)];
    entries = &coarseLists_[0][static_cast<size_t>(outerAt) + 1];
  }
  std::vector<uint16_t>& lists = coarseLists_[level];
  const int32_t at = static_cast<int32_t>(lists.size());
  lists.push_back(0);
  const std::array<int, 3> low = {red * side, green * side, blue * side};
  EntriesNearBox(palette_, entries, count, low, side, [&](uint16_t entry) { lists.push_back(entry); });
  lists[static_cast<size_t>(at)] = static_cast<uint16_t>(lists.size() - at - 1);
  coarse_[level][static_cast<size_t>(box)] = at;
  return at;
}

int32_t NearestEntry::ListCell(int cell) {
  const int red = cell >> 12, green = cell >> 6 & 63, blue = cell & 63;
  const int parent = (red >> 1) << 10 | (green >> 1) << 5 | (blue >> 1);
  int32_t parentAt = coarse_[1][static_cast<size_t>(parent)];
  if (parentAt < 0) parentAt = ListCoarse(1, parent);
  const int32_t at = static_cast<int32_t>(lists_.size());
  lists_.push_back(0);
  const uint16_t* entries = &coarseLists_[1][static_cast<size_t>(parentAt) + 1];
  const std::array<int, 3> low = {red * 4, green * 4, blue * 4};
  EntriesNearBox(palette_, entries, coarseLists_[1][static_cast<size_t>(parentAt)], low, 4, [&](uint16_t entry) {
    const Rgb& colour = palette_[entry];
    lists_.push_back(colour[0] | colour[1] << 8 | colour[2] << 16 | static_cast<uint32_t>(entry) << 24);
  });
  const size_t first = static_cast<size_t>(at) + 1;
  while ((lists_.size() - first) % 4 != 0) lists_.push_back(lists_[first]);
  lists_[static_cast<size_t>(at)] = static_cast<uint32_t>((lists_.size() - first) / 4);
  cells_[static_cast<size_t>(cell)] = at;
  return at;
}

bool DistinctColors(const uint8_t* rgb, size_t pixels, int limit, std::vector<Rgb>* colors) {
  // Open addressing at a quarter full at most; a slot holds colour + 1, so
  // that 0 is free.
  constexpr size_t kSlots = 1024;
  std::vector<uint32_t> slots(kSlots, 0);
  colors->clear();
  uint32_t previous = 0;
  for (size_t i = 0; i < pixels; ++i, rgb += 3) {
    const uint32_t key = (rgb[0] | rgb[1] << 8 | rgb[2] << 16) + 1u;
    if (key == previous) continue;
    previous = key;
    size_t slot = (key * 2654435761u) >> 22;
    while (slots[slot] != 0 && slots[slot] != key) slot = (slot + 1) % kSlots;
    if (slots[slot] == key) continue;
    if (static_cast<int>(colors->size()) == limit) return false;
    slots[slot] = key;
    colors->push_back({rgb[0], rgb[1], rgb[2]});
  }
  return true;
}

namespace {

// The rows a mapping hands out at a time, and how often it reports.
constexpr int kBandRows = 64;

// Counts the rows the threads have mapped, over all passes, and reports them.
class RowCount {
 public:
  RowCount(const RemapJob& job, int total) : job_(job), total_(total) {}
  // False once the work is to stop.
  bool Add(int rows) {
    const int done = rows_.fetch_add(rows) + rows;
    if (job_.progress && !job_.progress(done, total_)) stopped_ = true;
    return !stopped_.load();
  }
  bool stopped() const { return stopped_.load(); }

 private:
  const RemapJob& job_;
  const int total_;
  std::atomic<int> rows_{0};
  std::atomic<bool> stopped_{false};
};

uint64_t PixelError(const uint8_t* in, const Rgb& out) {
  return static_cast<uint64_t>(std::abs(in[0] - out[0]) + std::abs(in[1] - out[1]) + std::abs(in[2] - out[2]));
}

// Runs map(nearest, first, last) for every band of `bandRows` rows, each
// thread taking the next band left, each with its own NearestEntry. A band
// is mapped the same whichever thread maps it, so the indices do not
// depend on the number of threads.
template <typename MapBand>
void ForEachBand(const RemapJob& job, const std::vector<Rgb>& palette, int bandRows, const RowCount& count,
                 MapBand map) {
  const int bands = (job.height + bandRows - 1) / bandRows;
  std::atomic<int> next{0};
  auto work = [&] {
    NearestEntry nearest(palette);
    for (int band = next.fetch_add(1); band < bands && !count.stopped(); band = next.fetch_add(1)) {
      map(nearest, band * bandRows, std::min(job.height, (band + 1) * bandRows));
    }
  };
  const int wanted = std::max(1, std::min(job.threads, bands));
  std::vector<std::thread> helpers;
  for (int i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // a thread that cannot start leaves its bands to the others
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
}

// Per entry, the sums of the red, green and blue of the pixels mapped to
// it, and their count.
using EntrySums = std::vector<uint64_t>;

// Every pixel to its nearest entry, into `out`; adds each band's error to
// *error and, when given, its pixels to *sums.
void MapNearest(const RemapJob& job, const std::vector<Rgb>& palette, uint8_t* out, std::atomic<uint64_t>* error,
                EntrySums* sums, RowCount* count) {
  std::mutex mutex;
  ForEachBand(job, palette, kBandRows, *count, [&](NearestEntry& nearest, int first, int last) {
    const size_t begin = static_cast<size_t>(first) * job.width;
    const size_t end = static_cast<size_t>(last) * job.width;
    const uint8_t* in = job.rgb + 3 * begin;
    uint64_t bandError = 0;
    EntrySums bandSums(sums != nullptr ? 4 * palette.size() : 0, 0);
    for (size_t i = begin; i < end; ++i, in += 3) {
      const uint8_t index = nearest.Find(in[0], in[1], in[2]);
      out[i] = index;
      bandError += PixelError(in, palette[index]);
      if (sums != nullptr) {
        uint64_t* sum = &bandSums[4 * size_t{index}];
        sum[0] += in[0];
        sum[1] += in[1];
        sum[2] += in[2];
        sum[3] += 1;
      }
    }
    *error += bandError;
    if (sums != nullptr) {
      std::lock_guard<std::mutex> lock(mutex);
      for (size_t k = 0; k < bandSums.size(); ++k) (*sums)[k] += bandSums[k];
    }
    count->Add(last - first);
  });
}

// One step of k-means: each entry moved to the mean of the pixels mapped to
// it. Black stays, being the padding's colour for the module (quantize.h);
// an entry no pixel took stays too.
void MoveToMeans(const EntrySums& sums, std::vector<Rgb>* palette) {
  for (size_t e = 0; e < palette->size(); ++e) {
    Rgb& colour = (*palette)[e];
    const uint64_t pixels = sums[4 * e + 3];
    if (pixels == 0 || colour == Rgb{0, 0, 0}) continue;
    for (int c = 0; c < 3; ++c) colour[c] = static_cast<uint8_t>((sums[4 * e + c] + pixels / 2) / pixels);
  }
}

// At most this share (of 256) of an error travels on: diffused in full,
// errors too small to change a pixel add up over a flat area until single
// stray pixels appear in it.
constexpr int kTravellingShare = 240;
// An error longer (in RGB) than both this and the palette's spacing (the
// mean distance from an entry to its nearest other) comes from a colour no
// entry is near, as a saturated spot among few entries; spread in full it
// paints a trail of wrong colours beside the spot, so it is damped: the
// error a pixel receives by a fifth, the error it passes on by a quarter.
// Errors within the spacing are what dithering is for.
constexpr int kDampedError = 16;

// The square of the length beyond which errors are damped, for `palette`.
int DampedLength(const std::vector<Rgb>& palette) {
  double spacing = 0;
  for (size_t i = 0; i < palette.size(); ++i) {
    int nearest = INT32_MAX;
    for (size_t j = 0; j < palette.size(); ++j) {
      if (j == i) continue;
      int distance = 0;
      for (int c = 0; c < 3; ++c) distance += (palette[i][c] - palette[j][c]) * (palette[i][c] - palette[j][c]);
      nearest = std::min(nearest, distance);
    }
    if (nearest != INT32_MAX) spacing += std::sqrt(static_cast<double>(nearest));
  }
  const int length = std::max(kDampedError, static_cast<int>(spacing / static_cast<double>(palette.size())));
  return length * length;
}
// How much of the error a pixel receives (of 256) by how many of its eight
// neighbours the plain mapping gave its own entry. Where they differ the
// pixel is in texture or at an edge: the picture hides banding there, and
// spread error would only add noise (and bytes). Where they agree it is in
// a flat area, where a gradient would band without the error.
constexpr int kShareBySameNeighbours[9] = {0, 0, 0, 0, 0, 64, 128, 192, 256};
// Dithered pictures are cut into stripes of this many rows, mapped apart
// (on several threads, when there are). Each stripe first maps the rows
// just above it without keeping them, so that it starts with errors
// gathered as over the rows before it, not with none, which would show
// as a line where the pattern starts afresh.
constexpr int kStripeRows = 256;
constexpr int kLeadRows = 16;

// Floyd-Steinberg in serpentine order (even rows left to right, odd ones
// back, so that the error does not drift to one side) over rows [lead,
// last), keeping rows [first, last); `plain` is the plain mapping of every
// pixel, `damped` DampedLength(palette). Errors are kept in 1/16 of a level, the weights' unit: 7/16 to
// the next pixel of the row, 3/16, 5/16 and 1/16 to the three below it,
// behind, under and ahead.
void DitherRows(const RemapJob& job, const std::vector<Rgb>& palette, int damped, NearestEntry& nearest,
                const uint8_t* plain, int lead, int first, int last, uint8_t* indices, std::atomic<uint64_t>* error,
                RowCount* count) {
  const int width = job.width;
  const int share = static_cast<int>(std::lround(std::clamp(job.dither, 0.0f, 1.0f) * kTravellingShare));
  // One error per channel per column, with a column of room on each side
  // for what falls off the row's ends.
  std::vector<int32_t> above(3 * static_cast<size_t>(width + 2), 0);
  std::vector<int32_t> below(above.size(), 0);
  std::vector<uint8_t> unkept(static_cast<size_t>(width));
  uint64_t sum = 0;
  for (int y = lead; y < last; ++y) {
    const int step = y % 2 == 0 ? 1 : -1;
    int x = step > 0 ? 0 : width - 1;
    const uint8_t* row = job.rgb + 3 * static_cast<size_t>(y) * width;
    const uint8_t* plainRow = plain + static_cast<size_t>(y) * width;
    const uint8_t* plainAbove = y > 0 ? plainRow - width : plainRow;
    const uint8_t* plainBelow = y + 1 < job.height ? plainRow + width : plainRow;
    const bool kept = y >= first;
    uint8_t* out = kept ? indices + static_cast<size_t>(y) * width : unkept.data();
    // For the pixel about to be mapped: 7/16 of its predecessor's error,
    // and what the pixels below it and below behind it have gathered so far.
    int32_t ahead[3] = {0, 0, 0};
    int32_t under[3] = {0, 0, 0};
    int32_t behind[3] = {0, 0, 0};
    for (int k = 0; k < width; ++k, x += step) {
      const int left = x > 0 ? x - 1 : x, right = x + 1 < width ? x + 1 : x;
      const uint8_t own = plainRow[x];
      const int same = (plainRow[left] == own) + (plainRow[right] == own) + (plainAbove[left] == own) +
                       (plainAbove[x] == own) + (plainAbove[right] == own) + (plainBelow[left] == own) +
                       (plainBelow[x] == own) + (plainBelow[right] == own);
      const int received = share * kShareBySameNeighbours[same];  // of 65536
      const int32_t* gathered = &above[3 * static_cast<size_t>(x + 1)];
      int shift[3];
      int length = 0;
      for (int c = 0; c < 3; ++c) {
        // 1/16 of a level times 1/65536 of the share: rounded to a level.
        shift[c] = static_cast<int>((int64_t{gathered[c] + ahead[c]} * received + (1 << 19)) >> 20);
        length += shift[c] * shift[c];
      }
      if (length > damped) {
        for (int& s : shift) s = s * 4 / 5;
      }
      const uint8_t* in = row + 3 * x;
      int target[3];
      for (int c = 0; c < 3; ++c) target[c] = std::clamp(in[c] + shift[c], 0, 255);
      const uint8_t index = nearest.Find(target[0], target[1], target[2]);
      out[x] = index;
      if (kept) sum += PixelError(in, palette[index]);
      int spread[3];
      length = 0;
      for (int c = 0; c < 3; ++c) {
        spread[c] = target[c] - palette[index][c];
        length += spread[c] * spread[c];
      }
      if (length > damped) {
        for (int& e : spread) e = e * 3 / 4;
      }
      int32_t* fallsBehind = &below[3 * static_cast<size_t>(x + 1 - step)];
      for (int c = 0; c < 3; ++c) {
        ahead[c] = spread[c] * 7;
        fallsBehind[c] = behind[c] + spread[c] * 3;
        behind[c] = under[c] + spread[c] * 5;
        under[c] = spread[c];
      }
    }
    x -= step;  // the row's last pixel; `behind` is below it now
    for (int c = 0; c < 3; ++c) {
      below[3 * static_cast<size_t>(x + 1) + c] = behind[c];
      below[3 * static_cast<size_t>(x + 1 + step) + c] = under[c];  // off the row's end
    }
    std::swap(above, below);
    const int keptRows = y + 1 - first;
    if (keptRows > 0 && (keptRows % kBandRows == 0 || y + 1 == last)) {
      if (!count->Add(keptRows % kBandRows == 0 ? kBandRows : keptRows % kBandRows)) break;
    }
  }
  *error += sum;
}

}  // namespace

bool RemapPicture(const RemapJob& job, std::vector<Rgb>* palette, uint8_t* indices, uint64_t* errorSum) {
  std::atomic<uint64_t> error{0};
  if (errorSum != nullptr) *errorSum = 0;
  if (job.width <= 0 || job.height <= 0 || palette->empty()) return true;
  RowCount count(job, (job.refine ? 2 : 1) * job.height);
  if (!job.refine) {
    MapNearest(job, *palette, indices, &error, nullptr, &count);
  } else {
    // The plain mapping, which moves the palette and says where to dither.
    std::vector<uint8_t> plain(static_cast<size_t>(job.width) * job.height);
    EntrySums sums(4 * palette->size(), 0);
    std::atomic<uint64_t> plainError{0};
    MapNearest(job, *palette, plain.data(), &plainError, &sums, &count);
    if (count.stopped()) return false;
    MoveToMeans(sums, palette);
    if (job.dither > 0.0f) {
      const int damped = DampedLength(*palette);
      ForEachBand(job, *palette, kStripeRows, count, [&](NearestEntry& nearest, int first, int last) {
        DitherRows(job, *palette, damped, nearest, plain.data(), std::max(0, first - kLeadRows), first, last,
                   indices, &error, &count);
      });
    } else {
      MapNearest(job, *palette, indices, &error, nullptr, &count);
    }
  }
  if (errorSum != nullptr) *errorSum = error.load();
  return !count.stopped();
}

int RemapThreads(int jobs, int files, int processors) {
  processors = std::max(1, processors);
  int running = jobs <= 0 ? processors : jobs;
  running = std::max(1, std::min(running, files));
  return std::clamp(processors / running, 1, kMostRemapThreads);
}

}  // namespace zerov::cli
