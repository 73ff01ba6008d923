// The size a save will write, from saves of a sample of the picture's rows
// through the module's own encoder.
#include <algorithm>
#include <cstring>

#include "driver.h"
#include "gif_structure.h"

namespace zerov::driver {
namespace {

constexpr int64_t kSubBlockPayload = 255;
// A run's first half gives the context, its second half is counted: two
// rows at least, so that each half has one.
constexpr int64_t kLeastRunRows = 2;

int64_t SubBlocksFor(int64_t payload) { return (payload + kSubBlockPayload - 1) / kSubBlockPayload; }

int RowsOf(const std::vector<RowRun>& runs) {
  int rows = 0;
  for (const RowRun& run : runs) rows += run.rows;
  return rows;
}

// The rows of `runs` one after the other, as an image of their own with the
// picture's mode, colours and resolution.
Image SampleImage(const Image& image, const std::vector<RowRun>& runs) {
  Image sample;
  sample.mode = image.mode;
  sample.width = image.width;
  sample.height = RowsOf(runs);
  std::memcpy(sample.palette, image.palette, sizeof sample.palette);
  sample.horizontalDpi = image.horizontalDpi;
  sample.verticalDpi = image.verticalDpi;
  const size_t rowBytes = static_cast<size_t>(image.width) * ChannelsOf(image.mode);
  sample.pixels.resize(rowBytes * static_cast<size_t>(sample.height));
  uint8_t* dest = sample.pixels.data();
  for (const RowRun& run : runs) {
    const size_t bytes = rowBytes * static_cast<size_t>(run.rows);
    std::memcpy(dest, image.pixels.data() + rowBytes * static_cast<size_t>(run.first), bytes);
    dest += bytes;
  }
  return sample;
}

// A row "repeats" the one above when at most one pixel in this many differs.
constexpr size_t kRepeatTolerance = 100;

// True when at least half the rows of `image` repeat the row above them.
// LZW codes a flat area ever more cheaply the more rows it has seen it on
// (its strings grow with each row until the table is full), and a sample
// cuts every such stretch short: flat areas come out 10 to 30 % off, either
// way. Photographs, text and drawings repeat a quarter of their rows at
// most; a picture that repeats half of them is mostly flat, and encodes at
// about twice a photograph's speed, so it is encoded whole.
bool MostRowsRepeat(const Image& image) {
  const size_t rowBytes = static_cast<size_t>(image.width) * ChannelsOf(image.mode);
  const size_t tolerated = rowBytes / kRepeatTolerance;
  const int half = (image.height + 1) / 2;
  int repeats = 0, others = 1;  // the first row repeats nothing
  for (int row = 1; row < image.height && repeats < half && others <= image.height - half; ++row) {
    const uint8_t* above = image.pixels.data() + rowBytes * static_cast<size_t>(row - 1);
    const uint8_t* here = above + rowBytes;
    size_t differing = 0;
    for (size_t i = 0; i < rowBytes && differing <= tolerated; ++i) differing += here[i] != above[i];
    if (differing <= tolerated) {
      ++repeats;
    } else {
      ++others;
    }
  }
  return repeats >= half;
}

struct Encoded {
  int64_t fileBytes = 0;
  int64_t payload = 0;  // image data, without the sub-blocks' length bytes
};

// Saves `image` into an anonymous file. False, the failure in *expectation,
// when the file cannot be made or the save fails; false too when the file
// holds other than one whole image, which the module never writes.
bool Encode(Document& doc, const Image& image, const std::atomic<bool>* abortFlag, Encoded* encoded,
            SizeExpectation* expectation) {
  auto file = FileRef::FromBytes(nullptr, 0);
  // A file the interrupt could not stop is no file to encode into either.
  if (file == nullptr || (abortFlag != nullptr && !file->setAbortFlag(abortFlag))) {
    expectation->noMemoryFile = true;
    return false;
  }
  const SaveOutcome saved = SaveGif(doc, image, *file);
  if (saved.result != RESULT_OK) {
    // The bounds stay those of the whole picture.
    expectation->outcome.result = saved.result;
    expectation->outcome.failedSelector = saved.failedSelector;
    expectation->outcome.systemReason = saved.systemReason;
    return false;
  }
  const GifStructure gif = WalkGif(*file);
  if (gif.images.size() != 1 || !gif.images[0].complete) return false;
  encoded->fileBytes = file->Size();
  encoded->payload = gif.images[0].dataBytes;
  return true;
}

}  // namespace

std::vector<RowRun> PlanSizeSample(int width, int height, const SizeSampling& sampling) {
  if (width <= 0 || height <= 0) return {};
  const int64_t pixels = int64_t{width} * height;
  const std::vector<RowRun> whole{{0, height}};
  if (pixels <= sampling.wholeUpTo || sampling.share <= 1) return whole;
  const int64_t target = std::max(sampling.atLeast, pixels / sampling.share);
  const int64_t runRows = std::max(kLeastRunRows, (sampling.runPixels + width - 1) / width);
  const int64_t runs = std::max<int64_t>(1, (target + runRows * width - 1) / (runRows * width));
  if (runs * runRows >= height) return whole;
  // Run i sits in the middle of rows [i * height / runs, (i + 1) * height / runs),
  // a share at least runRows long since runs * runRows < height.
  std::vector<RowRun> plan;
  plan.reserve(static_cast<size_t>(runs));
  for (int64_t i = 0; i < runs; ++i) {
    const int64_t shareFirst = i * height / runs, shareEnd = (i + 1) * height / runs;
    plan.push_back({static_cast<int>(shareFirst + (shareEnd - shareFirst - runRows) / 2),
                    static_cast<int>(runRows)});
  }
  return plan;
}

SizeExpectation ExpectGifSize(Document& doc, const Image& image, const SizeSampling& sampling,
                              const std::atomic<bool>* abortFlag) {
  SizeExpectation expectation;
  expectation.outcome = EstimateGif(doc, image);
  if (expectation.outcome.result != RESULT_OK) return expectation;
  std::vector<RowRun> runs = PlanSizeSample(image.width, image.height, sampling);
  if (RowsOf(runs) < image.height && MostRowsRepeat(image)) runs = {{0, image.height}};
  expectation.rowsEncoded = RowsOf(runs);
  expectation.whole = expectation.rowsEncoded == image.height;
  Encoded sample;
  if (expectation.whole) {
    if (Encode(doc, image, abortFlag, &sample, &expectation)) expectation.bytes = sample.fileBytes;
    return expectation;
  }
  std::vector<RowRun> context;
  for (const RowRun& run : runs) context.push_back({run.first, run.rows / 2});
  Encoded contextOnly;
  if (!Encode(doc, SampleImage(image, runs), abortFlag, &sample, &expectation) ||
      !Encode(doc, SampleImage(image, context), abortFlag, &contextOnly, &expectation)) {
    return expectation;
  }
  // The context halves cost about the same in both saves, each following
  // rows from elsewhere in the picture; what the first save spends beyond
  // them is what the counted halves cost. Scaled in integers, so that every
  // build of the tool rounds alike.
  const int64_t countedRows = expectation.rowsEncoded - RowsOf(context);
  const int64_t counted = std::max<int64_t>(0, sample.payload - contextOnly.payload);
  const int64_t payload = (counted * image.height + countedRows / 2) / countedRows;
  const int64_t rest = sample.fileBytes - sample.payload - SubBlocksFor(sample.payload);
  expectation.bytes = rest + payload + SubBlocksFor(payload);
  return expectation;
}

}  // namespace zerov::driver
