// Any bytes choosing how the host misbehaves: which handle allocation fails
// (and whether all later ones do, and what MemError then says), which buffer
// allocation fails or hands out id 0, which file read or write comes up
// short, which seek fails, whether writes are refused, after how many polls
// the cancel check answers yes. Over a read of a fixed multi-image file and
// a save of a fixed small image: no crash, a documented result, nothing left
// held, and a success only when the outcome equals that of a clean run.
//
// Or, instead of the host's sequences, the input chooses the selectors
// themselves, in any order, repeated, with begins and ends missing, on one
// document whose file holds the fixture: every call gives a documented
// result, the driver's checks (fields the module may only read, reserved
// bytes, live handles, and AddressSanitizer on every block) hold after each,
// and once the ends have been called nothing is held.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "fuzz_host.h"
#include "test_host.h"

namespace {

using namespace zerov;

struct Faults {
  testhost::MemoryFaults memory;
  testhost::FileFaults file;
  int cancelAfterPolls = -1;  // -1 never
};

Faults PickFaults(FuzzedDataProvider& in) {
  Faults f;
  f.memory.relocate = in.ConsumeBool();
  f.memory.failAllocationAt = in.ConsumeIntegralInRange<int>(0, 8);
  f.memory.failAllAfter = in.ConsumeBool();
  static const int16_t kMemErrorCodes[] = {-108, 0, -117};
  f.memory.memErrorCode = kMemErrorCodes[in.ConsumeIntegralInRange<int>(0, 2)];
  f.memory.failBufferAt = in.ConsumeIntegralInRange<int>(0, 2);
  static const int16_t kBufferCodes[] = {-108, -39, 1, -30500};
  f.memory.bufferFailCode = kBufferCodes[in.ConsumeIntegralInRange<int>(0, 3)];
  f.memory.bufferIdZero = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  f.file.shortReadAt = in.ConsumeIntegralInRange<int>(0, 120);
  f.file.shortWriteAt = in.ConsumeIntegralInRange<int>(0, 40);
  f.file.failSeekAt = in.ConsumeIntegralInRange<int>(0, 20);
  f.file.refuseWrites = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  f.cancelAfterPolls = in.ConsumeIntegralInRange<int>(-1, 120);
  return f;
}

testhost::DocumentOptions OptionsFor(const Faults& faults, int* polls) {
  testhost::DocumentOptions options;
  options.memory = faults.memory;
  const int limit = faults.cancelAfterPolls;
  options.cancel = [polls, limit] { return limit >= 0 && (*polls)++ >= limit; };
  return options;
}

bool Accepted(int16_t result, const testhost::MemoryFaults& memory) {
  return fuzz::IsDocumentedResult(result) || result == memory.bufferFailCode ||
         (result == memory.memErrorCode && result != 0);
}

driver::Image FixedImage(int16_t mode) {
  driver::Image image;
  image.mode = mode;
  image.width = 37;
  image.height = 11;
  for (int i = 0; i < image.width * image.height; ++i) {
    const int v = (i * 7 + i / 13) % 23;
    image.pixels.push_back(static_cast<uint8_t>(mode == MODE_BITMAP ? v & 1 : v * 11));
  }
  for (int i = 0; i < 40; ++i) {
    image.palette[0][i] = static_cast<uint8_t>(i * 6);
    image.palette[1][i] = static_cast<uint8_t>(255 - i * 3);
    image.palette[2][i] = static_cast<uint8_t>(i * 97);
  }
  return image;
}

struct CleanRuns {
  driver::Canvas canvas;
  std::vector<uint8_t> saved[3];
};

const CleanRuns& Clean() {
  static const CleanRuns clean = [] {
    CleanRuns runs;
    const std::vector<uint8_t>& bytes = fuzz::MultiImageFixture();
    auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
    testhost::Document doc(&ENTRYPOINT1);
    const driver::ReadOutcome outcome = driver::ReadGif(doc, *file);
    fuzz::Require(outcome.result == 0, "clean read of the fixture failed");
    runs.canvas = outcome.canvas;
    for (int16_t mode : {MODE_BITMAP, MODE_GRAYSCALE, MODE_INDEXED}) {
      auto out = driver::FileRef::FromBytes(nullptr, 0);
      testhost::Document saveDoc(&ENTRYPOINT1);
      fuzz::Require(driver::SaveGif(saveDoc, FixedImage(mode), *out).result == 0, "clean save failed");
      runs.saved[mode] = out->Contents();
    }
    return runs;
  }();
  return clean;
}

bool SameCanvas(const driver::Canvas& a, const driver::Canvas& b) {
  return a.mode == b.mode && a.width == b.width && a.height == b.height && a.pixels == b.pixels &&
         a.rowsDelivered == b.rowsDelivered;
}

// Selectors in the order the input gives, each repeated a few times (so
// that continues can get somewhere), -1 and 17 among them.
void RunSelectors(FuzzedDataProvider& in, const Faults& faults, int16_t mode) {
  int polls = 0;
  testhost::Document doc(&ENTRYPOINT1, OptionsFor(faults, &polls));
  const std::vector<uint8_t>& bytes = fuzz::MultiImageFixture();
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  testhost::SetFaults(*file, faults.file);
  HostBlock& block = doc.block();
  block.fileRef = file->ref();
  const driver::Image image = FixedImage(mode);  // what a save finds when no read came first
  block.colorMode = image.mode;
  block.rowCount = static_cast<int16_t>(image.height);
  block.columnCount = static_cast<int16_t>(image.width);
  for (int i = 0; i < 256; ++i) {
    block.paletteRed[i] = image.palette[0][i];
    block.paletteGreen[i] = image.palette[1][i];
    block.paletteBlue[i] = image.palette[2][i];
  }
  const int steps = in.ConsumeIntegralInRange<int>(1, 48);
  for (int step = 0; step < steps && in.remaining_bytes() > 0; ++step) {
    int16_t selector = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(-1, 17));
    // No about box: natively it only prints, and it touches nothing else.
    if (selector == SEL_ABOUT) selector = SEL_OPTIONS_CONTINUE;
    const int repeats = in.ConsumeIntegralInRange<int>(1, 40);
    for (int r = 0; r < repeats; ++r) {
      const int16_t result = doc.Call(selector);
      fuzz::Require(Accepted(result, faults.memory), "a selector gave an undocumented result");
      fuzz::Require(block.bandData == nullptr || doc.OwnsBytes(block.bandData, 1),
                    "bandData points outside the module's buffers");
    }
  }
  // The ends release whatever runs; the one that does not match refuses.
  doc.Call(SEL_READ_END);
  doc.Call(SEL_WRITE_END);
  fuzz::RequireNothingHeld(doc, "after the ends of a chosen selector sequence");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const CleanRuns& clean = Clean();
  const int what = in.ConsumeIntegralInRange<int>(0, 2);  // read, save, chosen selectors
  const bool doRead = what == 0;
  const int16_t mode = static_cast<int16_t>(in.ConsumeIntegralInRange<int>(MODE_BITMAP, MODE_INDEXED));
  const Faults faults = PickFaults(in);
  if (what == 2) {
    RunSelectors(in, faults, mode);
    return 0;
  }
  int polls = 0;
  testhost::Document doc(&ENTRYPOINT1, OptionsFor(faults, &polls));
  if (doRead) {
    const std::vector<uint8_t>& bytes = fuzz::MultiImageFixture();
    auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
    testhost::SetFaults(*file, faults.file);
    const driver::ReadOutcome outcome = driver::ReadGif(doc, *file);
    fuzz::Require(Accepted(outcome.result, faults.memory), "read ended with an undocumented result");
    fuzz::RequireNothingHeld(doc, "after a faulty read");
    if (outcome.result == 0) {
      fuzz::Require(SameCanvas(outcome.canvas, clean.canvas), "a read reported success with another canvas");
    }
  } else {
    auto file = driver::FileRef::FromBytes(nullptr, 0);
    testhost::SetFaults(*file, faults.file);
    const driver::SaveOutcome outcome = driver::SaveGif(doc, FixedImage(mode), *file);
    fuzz::Require(Accepted(outcome.result, faults.memory), "save ended with an undocumented result");
    fuzz::RequireNothingHeld(doc, "after a faulty save");
    if (outcome.result == 0) {
      fuzz::Require(file->Contents() == clean.saved[mode], "a save reported success with another file");
    }
  }
  return 0;
}
