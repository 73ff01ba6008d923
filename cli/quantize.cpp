#include "quantize.h"

#include <dlfcn.h>
#include <libimagequant.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zerov::cli {
namespace {

// These deleters let unique_ptr free the library's objects on every return path; a null pointer
// never reaches them.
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
// alpha was composed over the background when the file was read.
struct RowSource {
  const PngPicture* picture;
};

void FillRgbaRow(liq_color rowOut[], int row, int width, void* user) {
  const auto* source = static_cast<const RowSource*>(user);
  // Starting the product with size_t keeps the row offset from overflowing int: 40000 pixels wide
  // at row 20000 is byte 2,400,000,000.
  const uint8_t* in = source->picture->pixels.data() + size_t{3} * source->picture->width * row;
  for (int x = 0; x < width; ++x, in += 3) rowOut[x] = liq_color{in[0], in[1], in[2], 255};
}

// The library asks between its steps whether to go on.
int KeepGoing(float, void* user) {
  // Zero tells the library to stop, which comes back as LIQ_ABORTED. Relaxed order is enough, as
  // no other data is read on the strength of the flag.
  return static_cast<const std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 0 : 1;
}

std::string LibraryFailure(liq_error code) {
  switch (code) {
    case LIQ_OUT_OF_MEMORY: return "out of memory";
    case LIQ_ABORTED: return "cancelled";
    case LIQ_VALUE_OUT_OF_RANGE: return "quantizer setting out of range";
    default: return "quantization failed (libimagequant error " + std::to_string(static_cast<int>(code)) + ")";
  }
}

// Walks the RGB samples three bytes per index, so there must be one index per pixel. A single
// pixel 10,20,30 mapped to 13,20,24 sums to 9 and gives 3.0.
double MeanError(const PngPicture& rgb, const std::vector<uint8_t>& indices, const liq_palette& palette) {
  // 64 bits wide, since a pixel can add 765 and a 32-bit sum could overflow after about 5.6
  // million pixels.
  uint64_t sum = 0;
  const uint8_t* in = rgb.pixels.data();
  for (uint8_t index : indices) {
    const liq_color& c = palette.entries[index];
    sum += static_cast<unsigned>(std::abs(in[0] - c.r) + std::abs(in[1] - c.g) + std::abs(in[2] - c.b));
    in += 3;
  }
  return indices.empty() ? 0.0 : static_cast<double>(sum) / (3.0 * static_cast<double>(indices.size()));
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

// How many of `wanted` threads, the calling one among them, can run at
// once: the others are started, held until all are, and joined.
int ThreadsThatStart(int wanted) {
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  std::vector<std::thread> probes;
  probes.reserve(static_cast<size_t>(wanted > 1 ? wanted - 1 : 0));
  for (int i = 1; i < wanted; ++i) {
    try {
      probes.emplace_back([&] {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return go; });
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  released.notify_all();
  for (auto& probe : probes) probe.join();
  return static_cast<int>(probes.size()) + 1;
}

// libgomp ends the whole process ("libgomp: Thread creation failed") when
// it cannot start a thread of a parallel region, as under a limit on
// processes (ulimit -u) or on address space (ulimit -v). The library's
// regions on the calling thread are therefore given only as many threads as
// could be started just before, up to what OpenMP would take. The runtime
// is looked up among the process's symbols: a libimagequant built without
// OpenMP brings none, and then there is nothing to limit.
void LimitLibraryThreads() {
  using SetThreads = void (*)(int);
  using MaxThreads = int (*)();
  const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  const auto max = reinterpret_cast<MaxThreads>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
  if (set != nullptr && max != nullptr) set(ThreadsThatStart(max()));
}

// One quantization, shared by the job that asks for it and the thread that
// does it, so that either may be the last to let go of it.
struct Quantization {
  PngPicture picture;  // RGB in; indexed out when `ok`
  QuantizeOptions options;
  const std::atomic<bool>* interrupted = nullptr;
  QuantizeReport report;
  std::string error;
  bool ok = false;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // under mutex
};

bool Quantize(PngPicture* picture, const QuantizeOptions& options, const std::atomic<bool>& interrupted,
              QuantizeReport* report, std::string* error) {
  std::unique_ptr<liq_attr, AttrDeleter> attr(liq_attr_create());
  if (attr == nullptr) {
    *error = "out of memory";
    return false;
  }
  liq_error status = liq_set_max_colors(attr.get(), options.colors);
  if (status != LIQ_OK) {
    *error = LibraryFailure(status);
    return false;
  }
  liq_attr_set_progress_callback(attr.get(), KeepGoing, const_cast<std::atomic<bool>*>(&interrupted));
  RowSource source{picture};
  std::unique_ptr<liq_image, ImageDeleter> image(
      liq_image_create_custom(attr.get(), FillRgbaRow, &source, picture->width, picture->height, 0));
  if (image == nullptr) {
    *error = "out of memory";
    return false;
  }
  liq_result* quantized = nullptr;
  status = liq_image_quantize(image.get(), attr.get(), &quantized);
  std::unique_ptr<liq_result, ResultDeleter> result(quantized);
  if (status == LIQ_OK) status = liq_set_dithering_level(result.get(), options.dither);
  if (status == LIQ_OK) liq_result_set_progress_callback(result.get(), KeepGoing, const_cast<std::atomic<bool>*>(&interrupted));
  std::vector<uint8_t> indices;
  if (status == LIQ_OK) {
    indices.resize(size_t{1} * picture->width * picture->height);
    status = liq_write_remapped_image(result.get(), image.get(), indices.data(), indices.size());
  }
  if (status == LIQ_OK && interrupted.load()) status = LIQ_ABORTED;
  if (status != LIQ_OK) {
    *error = LibraryFailure(status);
    return false;
  }
  // The palette as it is after the remap, which refines it.
  const liq_palette& palette = *liq_get_palette(result.get());
  report->colors = static_cast<int>(palette.count);
  report->meanError = MeanError(*picture, indices, palette);
  picture->kind = PngPicture::Kind::kPalette;
  picture->palette.clear();
  for (unsigned i = 0; i < palette.count; ++i) {
    picture->palette.push_back({palette.entries[i].r, palette.entries[i].g, palette.entries[i].b});
  }
  picture->pixels = std::move(indices);
  return true;
}

void Run(Quantization& work) {
  LimitLibraryThreads();
  work.ok = Quantize(&work.picture, work.options, *work.interrupted, &work.report, &work.error);
  {
    std::lock_guard<std::mutex> lock(work.mutex);
    work.done = true;
  }
  work.finished.notify_all();
}

}  // namespace

bool QuantizeToPalette(PngPicture* picture, const QuantizeOptions& options,
                       const std::atomic<bool>& interrupted, QuantizeReport* report, std::string* error) {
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
