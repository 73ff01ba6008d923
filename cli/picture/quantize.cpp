#include "picture/quantize.h"

#include <dlfcn.h>
#include <libimagequant.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "picture/quantize_remap.h"

namespace zerov::cli {
namespace {

struct AttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct ImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct ResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};

// The library reads the picture a row at a time through this, so that no
// RGBA copy of a large picture is ever held: every pixel opaque, since
// alpha was composed over the background when the file was read. A sample
// is every `step`-th pixel of every `step`-th row.
struct RowSource {
  const PngPicture* picture;
  int step;
};

void FillRgbaRow(liq_color rowOut[], int row, int width, void* user) {
  const auto* source = static_cast<const RowSource*>(user);
  const size_t stride = size_t{3} * source->step;
  const uint8_t* in = source->picture->pixels.data() +
                      size_t{3} * source->picture->width * row * static_cast<size_t>(source->step);
  for (int x = 0; x < width; ++x, in += stride) rowOut[x] = liq_color{in[0], in[1], in[2], 255};
}

// The shares of the picture's rows the two halves of a quantization report
// progress in: the palette's search, then the mapping of the pixels.
constexpr int32_t kPaletteShare = 250;  // of 1000

// What the library's progress callback sees.
struct Watch {
  const std::atomic<bool>* interrupted;
  const QuantizeProgress* progress;
  int32_t rows;
};

void Report(const Watch& watch, int32_t permille) {
  if (*watch.progress && !watch.interrupted->load(std::memory_order_relaxed)) {
    (*watch.progress)(static_cast<int32_t>(int64_t{watch.rows} * permille / 1000), watch.rows);
  }
}

// The library asks between its steps whether to go on, with its own
// progress in percent.
int KeepGoing(float percent, void* user) {
  const auto& watch = *static_cast<const Watch*>(user);
  Report(watch, static_cast<int32_t>(std::clamp(percent, 0.0f, 100.0f) * kPaletteShare / 100));
  return watch.interrupted->load(std::memory_order_relaxed) ? 0 : 1;
}

std::string LibraryFailure(liq_error code) {
  switch (code) {
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "cancelled";
    case LIQ_VALUE_OUT_OF_RANGE: return "quantizer setting out of range";
    default: return "quantization failed (libimagequant error " + std::to_string(static_cast<int>(code)) + ")";
  }
}

// The smallest step whose sample of a width x height picture has at most
// `most` pixels.
int SampleStep(int width, int height, int64_t most) {
  int step = 1;
  while (int64_t{(width + step - 1) / step} * ((height + step - 1) / step) > std::max<int64_t>(most, 1)) ++step;
  return step;
}

// The library's palette for a picture of more colours than options.colors.
bool SearchPalette(const PngPicture& picture, const QuantizeOptions& options, Watch* watch,
                   std::vector<Rgb>* palette, std::string* error) {
  std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
  if (attr == nullptr) {
    *error = "out of memory";
    return false;
  }
  liq_error status = liq_set_max_colors(attr.get(), options.colors);
  if (status == LIQ_OK) status = liq_set_speed(attr.get(), options.speed);
  if (status != LIQ_OK) {
    *error = LibraryFailure(status);
    return false;
  }
  liq_attr_set_progress_callback(attr.get(), KeepGoing, watch);
  RowSource source{&picture, SampleStep(picture.width, picture.height, options.samplePixels)};
  const int width = (picture.width + source.step - 1) / source.step;
  const int height = (picture.height + source.step - 1) / source.step;
  std::unique_ptr<liq_image, ImageDeleter> image(
      liq_image_create_custom(attr.get(), FillRgbaRow, &source, width, height, 0));
  if (image == nullptr) {
    *error = "out of memory";
    return false;
  }
  // The module writes the colour table up to its first black entry, the
  // padding after the palette when the palette has none: a full palette of
  // 2^k entries without black would take a table of 2^(k+1).
  if (options.colors < 256 && (options.colors & (options.colors - 1)) == 0) {
    liq_image_add_fixed_color(image.get(), liq_color{0, 0, 0, 255});
  }
  liq_result* quantized = nullptr;
  status = liq_image_quantize(image.get(), attr.get(), &quantized);
  std::unique_ptr<liq_result, ResultDeleter> result(quantized);
  if (status == LIQ_OK && watch->interrupted->load()) status = LIQ_ABORTED;
  if (status != LIQ_OK) {
    *error = LibraryFailure(status);
    return false;
  }
  const liq_palette& found = *liq_get_palette(result.get());
  palette->clear();
  for (unsigned i = 0; i < found.count; ++i) palette->push_back({found.entries[i].r, found.entries[i].g, found.entries[i].b});
  return true;
}

}  // namespace

bool QuantizerBuiltIn() { return true; }

// The headers' version string: the library's own liq_version() is a
// release behind in 2.17.0 (it answers 21600).
std::string QuantizerVersion() { return LIQ_VERSION_STRING; }

namespace {

// How often a job waiting for its quantization looks at the interrupt flag.
constexpr auto kInterruptCheck = std::chrono::milliseconds(20);

std::atomic<int> gAbandoned{0};

// The library chooses the palette on the calling thread alone. On 2 or 4
// of OpenMP's threads the sample's search takes a quarter or a third less
// time for 1.3 or 1.9 times the processor time, the threads spinning while
// they wait between its many short parallel loops (bench/README.md); the
// waits could be passive only if set before libgomp starts, which is
// before main. One thread also starts no other: libgomp ends the whole
// process ("libgomp: Thread creation failed") when a thread of a parallel
// region cannot start, as under ulimit -u or -v. The runtime is looked up
// among the process's symbols: a libimagequant built without OpenMP brings
// none, and then there is nothing to set.
void KeepLibraryOnOneThread() {
  using SetThreads = void (*)(int);
  const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (set != nullptr) set(1);
}

// One quantization, shared by the job that asks for it and the thread that
// does it, so that either may be the last to let go of it.
struct Quantization {
  PngPicture picture;  // RGB in; indexed out when `ok`
  QuantizeOptions options;
  const std::atomic<bool>* interrupted = nullptr;
  QuantizeProgress progress;
  QuantizeReport report;
  std::string error;
  bool ok = false;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // under mutex
};

bool Quantize(PngPicture* picture, const QuantizeOptions& options, const std::atomic<bool>& interrupted,
              const QuantizeProgress& progress, QuantizeReport* report, std::string* error) {
  Watch watch{&interrupted, &progress, picture->height};
  const size_t pixels = size_t{1} * picture->width * picture->height;
  std::vector<Rgb> palette;
  // A picture of few colours keeps them all, exactly.
  const bool exact = DistinctColors(picture->pixels.data(), pixels, options.colors, &palette);
  if (!exact && !SearchPalette(*picture, options, &watch, &palette, error)) return false;
  Report(watch, kPaletteShare);

  RemapJob job;
  job.rgb = picture->pixels.data();
  job.width = picture->width;
  job.height = picture->height;
  job.refine = !exact;
  job.dither = options.dither;
  job.threads = options.threads;
  job.progress = [&](int done, int total) {
    Report(watch, kPaletteShare + static_cast<int32_t>(int64_t{1000 - kPaletteShare} * done / total));
    return !interrupted.load(std::memory_order_relaxed);
  };
  std::vector<uint8_t> indices(pixels);
  uint64_t errorSum = 0;
  if (!RemapPicture(job, &palette, indices.data(), &errorSum)) {
    *error = "cancelled";
    return false;
  }
  report->colors = static_cast<int>(palette.size());
  report->meanError = pixels == 0 ? 0.0 : static_cast<double>(errorSum) / (3.0 * static_cast<double>(pixels));
  picture->kind = PngPicture::Kind::kPalette;
  picture->palette = std::move(palette);
  picture->pixels = std::move(indices);
  return true;
}

void Run(Quantization& work) {
  KeepLibraryOnOneThread();
  work.ok = Quantize(&work.picture, work.options, *work.interrupted, work.progress, &work.report, &work.error);
  {
    std::lock_guard<std::mutex> lock(work.mutex);
    work.done = true;
  }
  work.finished.notify_all();
}

}  // namespace

bool QuantizeToPalette(PngPicture* picture, const QuantizeOptions& options,
                       const std::atomic<bool>& interrupted, QuantizeReport* report, std::string* error,
                       const QuantizeProgress& progress) {
  // The library answers its progress callback only between its steps, and
  // one step over a large picture takes seconds on a busy machine. So it
  // runs on a thread of its own while this one watches the interrupt flag:
  // at an interrupt the job ends at once, as cancelled, and leaves the
  // thread, which shares nothing with it but `work`, to stop at the
  // library's next step on its own. The process does not wait for it
  // (QuantizationAbandoned).
  const auto work = std::make_shared<Quantization>();
  work->picture = std::move(*picture);
  work->options = options;
  work->interrupted = &interrupted;
  work->progress = progress;
  std::thread thread;
  try {
    thread = std::thread([work] {
      pthread_setname_np(pthread_self(), "zerov-quantize");
      Run(*work);
    });
  } catch (const std::system_error&) {
    Run(*work);  // no thread to spare: here, answering between the steps
  }
  if (thread.joinable()) {
    std::unique_lock<std::mutex> lock(work->mutex);
    while (!work->done) {
      if (interrupted.load()) {
        lock.unlock();
        thread.detach();
        gAbandoned.fetch_add(1);
        *error = "cancelled";
        return false;
      }
      work->finished.wait_for(lock, kInterruptCheck);
    }
    lock.unlock();
    thread.join();
  }
  *picture = std::move(work->picture);
  *report = work->report;
  *error = work->error;
  return work->ok;
}

bool QuantizationAbandoned() { return gAbandoned.load() > 0; }

}  // namespace zerov::cli
