// Fault sweeps through the driver. A clean run counts the calls first (file
// reads, writes and seeks, handle and buffer allocations, cancel polls); then
// each call in turn fails, one run per call. Every run ends with a
// documented result, or with success and exactly the clean outcome, and the
// module holds nothing afterwards.
//
// The read's file, handle and buffer faults are swept in
// tests/read/composite_test.cpp (FaultSweepTest); here the read is swept
// for cancel, and the save of each mode for everything.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "quirks.h"
#include "support/gif_builder.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using testhost::Document;
using testhost::DocumentOptions;
using driver::FileRef;

// Backdrop, comment, a progressive image on the global table, an extension,
// an interlaced image with a local table (RGB delivery).
std::vector<uint8_t> MultiImageFile() {
  const ImageSpec first = ImageAt(1, 2, 11, 9).Striped(8, 5, 4).WithSubBlocks(13);
  const ImageSpec second = ImageAt(8, 5, 12, 7).Striped(16, 7, 3).Interlaced().WithLocal(GradientTable(16, 4));
  return BuildGif(ScreenOf(21, 14, 8, 3, 1), {{first, "sweep", {}}, {second, {}, 3}});
}

driver::Image SaveImage(int16_t mode) {
  driver::Image image;
  image.mode = mode;
  image.width = 29;  // bitmap rows of 4 bytes with padding bits
  image.height = 13;
  for (int i = 0; i < image.width * image.height; ++i) {
    const int v = (i * 11 + i / 7) % 19;
    image.pixels.push_back(static_cast<uint8_t>(mode == MODE_BITMAP ? v & 1 : v * 13));
  }
  for (int i = 0; i < 24; ++i) {
    image.palette[0][i] = static_cast<uint8_t>(10 + i * 9);
    image.palette[1][i] = static_cast<uint8_t>(200 - i * 5);
    image.palette[2][i] = static_cast<uint8_t>(i * 31);
  }
  return image;
}

enum class Fault { kAllocation, kBuffer, kShortWrite, kSeek, kCancel };

const char* Name(Fault fault) {
  switch (fault) {
    case Fault::kAllocation: return "allocation";
    case Fault::kBuffer: return "buffer";
    case Fault::kShortWrite: return "short write";
    case Fault::kSeek: return "seek";
    case Fault::kCancel: return "cancel";
  }
  return "?";
}

// One run with fault `fault` at call `at` (1-based), or none when at is 0.
struct Outcome {
  int16_t result = 0;
  bool nothingHeld = false;
  std::vector<uint8_t> saved;
  driver::Canvas canvas;
  // Calls the run made, for the clean run.
  int allocations = 0, buffers = 0, polls = 0;
  testhost::FileCalls file;
};

struct FaultSetup {
  DocumentOptions options;
  testhost::FileFaults file;
};

FaultSetup FaultAt(Fault fault, int at, int* polls) {
  FaultSetup s;
  s.options.memory.relocate = true;
  if (at > 0 && fault == Fault::kAllocation) s.options.memory.failAllocationAt = at;
  if (at > 0 && fault == Fault::kBuffer) s.options.memory.failBufferAt = at;
  if (at > 0 && fault == Fault::kShortWrite) s.file.shortWriteAt = at;
  if (at > 0 && fault == Fault::kSeek) s.file.failSeekAt = at;
  const int cancelAt = fault == Fault::kCancel ? at : 0;
  s.options.cancel = [polls, cancelAt] { return ++*polls == cancelAt; };
  return s;
}

Outcome Save(int16_t mode, Fault fault, int at) {
  Outcome run;
  FaultSetup s = FaultAt(fault, at, &run.polls);
  auto file = FileRef::FromBytes(nullptr, 0);
  testhost::SetFaults(*file, s.file);
  Document doc(&ENTRYPOINT1, s.options);
  run.result = driver::SaveGif(doc, SaveImage(mode), *file).result;
  run.nothingHeld = doc.Held().empty();
  run.saved = file->Contents();
  run.allocations = doc.allocationCount();
  run.buffers = doc.bufferAllocationCount();
  run.file = testhost::CallsOf(*file);
  return run;
}

Outcome ReadFile(const std::vector<uint8_t>& bytes, Fault fault, int at) {
  Outcome run;
  FaultSetup s = FaultAt(fault, at, &run.polls);
  auto file = FileRef::FromBytes(bytes.data(), bytes.size());
  testhost::SetFaults(*file, s.file);
  Document doc(&ENTRYPOINT1, s.options);
  const driver::ReadOutcome outcome = driver::ReadGif(doc, *file);
  run.result = outcome.result;
  run.canvas = outcome.canvas;
  run.nothingHeld = doc.Held().empty();
  run.allocations = doc.allocationCount();
  return run;
}

int CallsOf(const Outcome& clean, Fault fault) {
  switch (fault) {
    case Fault::kAllocation: return clean.allocations;
    case Fault::kBuffer: return clean.buffers;
    case Fault::kShortWrite: return clean.file.writes;
    case Fault::kSeek: return clean.file.seeks;
    case Fault::kCancel: return clean.polls;
  }
  return 0;
}

class SaveSweep : public testing::TestWithParam<int16_t> {};

TEST_P(SaveSweep, EveryFailingCallFailsTheSaveOrChangesNothing) {
  const int16_t mode = GetParam();
  const Outcome clean = Save(mode, Fault::kCancel, 0);
  ASSERT_EQ(clean.result, 0);
  ASSERT_TRUE(clean.nothingHeld);
  // At least the state block, the info block and the codec's record, hash
  // and string tables; one band buffer.
  EXPECT_GE(clean.allocations, 5);
  EXPECT_EQ(clean.buffers, 1);
  EXPECT_EQ(clean.polls, SaveImage(mode).height);  // one cancel check per row
  ASSERT_GT(clean.file.writes, 1);
  ASSERT_GT(clean.file.seeks, 0);

  for (Fault fault : {Fault::kAllocation, Fault::kBuffer, Fault::kShortWrite, Fault::kSeek, Fault::kCancel}) {
    const int calls = CallsOf(clean, fault);
    for (int at = 1; at <= calls; ++at) {
      SCOPED_TRACE(std::string(Name(fault)) + " at " + std::to_string(at) + " of " + std::to_string(calls));
      const Outcome run = Save(mode, fault, at);
      EXPECT_TRUE(run.nothingHeld);
      switch (fault) {
        case Fault::kAllocation:  // the state and info blocks: -108; the codec: MemError, -108 here
        case Fault::kBuffer:      // the allocator's code, -108 by default
          EXPECT_EQ(run.result, ERR_NO_MEMORY);
          break;
        case Fault::kShortWrite:  // every byte written belongs to the file
          EXPECT_EQ(run.result, ERR_WRITE);
          break;
        case Fault::kSeek:
          // The seek to 0 at write-begin refuses the file; a failed position
          // query only records an offset as -1, and the file is whole.
          if (run.result == 0) {
            EXPECT_EQ(run.saved, clean.saved);
          } else {
            EXPECT_EQ(run.result, ERR_NO_MEMORY);
          }
          break;
        case Fault::kCancel:
          EXPECT_EQ(run.result, RESULT_CANCELLED);
          break;
      }
    }
    // One call past the last: the fault never fires and the save is whole.
    const Outcome after = Save(mode, fault, calls + 1);
    EXPECT_EQ(after.result, 0) << Name(fault);
    EXPECT_EQ(after.saved, clean.saved) << Name(fault);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SaveSweep, testing::Values(MODE_BITMAP, MODE_GRAYSCALE, MODE_INDEXED),
                         [](const testing::TestParamInfo<int16_t>& info) {
                           return std::string(info.param == MODE_BITMAP      ? "Bitmap"
                                              : info.param == MODE_GRAYSCALE ? "Grayscale"
                                                                             : "Indexed");
                         });

// A save whose file refuses every write fails at once and still releases
// everything; an estimate of the same image needs no file at all.
TEST(SaveSweepTest, RefusedWritesFailEveryMode) {
  for (int16_t mode : {MODE_BITMAP, MODE_GRAYSCALE, MODE_INDEXED}) {
    auto file = FileRef::FromBytes(nullptr, 0);
    testhost::FileFaults faults;
    faults.refuseWrites = true;
    testhost::SetFaults(*file, faults);
    DocumentOptions options;
    options.memory.relocate = true;
    Document doc(&ENTRYPOINT1, options);
    EXPECT_EQ(driver::SaveGif(doc, SaveImage(mode), *file).result, ERR_WRITE) << mode;
    EXPECT_TRUE(doc.Held().empty()) << mode;
    EXPECT_TRUE(file->Contents().empty()) << mode;
  }
}

// Cancel at every poll of a read: read-continue polls once per call and at
// every block of the search; each poll that answers yes ends the read with
// 1, and one past the last leaves the read whole.
TEST(ReadSweepTest, CancelAtEveryPoll) {
  const std::vector<uint8_t> bytes = MultiImageFile();
  const Outcome clean = ReadFile(bytes, Fault::kCancel, 0);
  ASSERT_EQ(clean.result, 0);
  ASSERT_TRUE(clean.nothingHeld);
  ASSERT_EQ(clean.canvas.mode, MODE_RGB);
  // At least one poll per call: backdrop bands, 9 progressive rows in one
  // band, 7 interlaced rows one per call.
  ASSERT_GT(clean.polls, 9);
  for (int at = 1; at <= clean.polls; ++at) {
    const Outcome run = ReadFile(bytes, Fault::kCancel, at);
    EXPECT_EQ(run.result, RESULT_CANCELLED) << "cancel at poll " << at << " of " << clean.polls;
    EXPECT_TRUE(run.nothingHeld) << "cancel at poll " << at;
  }
  const Outcome after = ReadFile(bytes, Fault::kCancel, clean.polls + 1);
  EXPECT_EQ(after.result, 0);
  EXPECT_EQ(after.canvas.pixels, clean.canvas.pixels);
}

// Extensions larger than the module's file buffer, before the first image
// and between the two.
std::vector<uint8_t> LongExtensionsFile() {
  ScreenSpec screen;
  screen.width = 6;
  screen.height = 4;
  screen.globalTable = GradientTable(4, 2);
  ImageSpec image;
  image.width = 6;
  image.height = 4;
  for (int i = 0; i < 24; ++i) image.pixels.push_back(static_cast<uint8_t>(i % 4));
  // 80 sub-blocks of 255 bytes: 20 400 bytes, past the 16 384 of the buffer.
  const std::vector<std::vector<uint8_t>> longData(80, std::vector<uint8_t>(255, 0x5A));
  GifBuilder gif;
  gif.Header().Screen(screen).Extension(0xFF, longData).Image(image).Extension(0xFE, longData);
  gif.Image(image).Trailer();
  return gif.bytes();
}

// Each seek of a read failing in turn, with the module's file buffer and
// without it (the host refuses its allocation, the third, and the read goes
// on unbuffered, so that every sub-block skipped is a seek): the read fails
// with the seek error (-39), never with the read error of a truncated file,
// or (a failed position query the read does without) it is whole. The
// first seek is the check of the file reference (-108).
TEST(ReadSweepTest, EveryFailingSeekIsASeekError) {
  const std::vector<uint8_t> bytes = LongExtensionsFile();
  for (const bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    auto read = [&](int seekAt, driver::ReadOutcome* outcome) {
      auto file = FileRef::FromBytes(bytes.data(), bytes.size());
      testhost::FileFaults faults;
      faults.failSeekAt = seekAt;
      testhost::SetFaults(*file, faults);
      DocumentOptions options;
      if (!buffered) options.memory.failAllocationAt = 3;
      Document doc(&ENTRYPOINT1, options);
      *outcome = driver::ReadGif(doc, *file);
      EXPECT_TRUE(doc.Held().empty());
      return testhost::CallsOf(*file).seeks;
    };
    driver::ReadOutcome clean;
    const int seeks = read(0, &clean);
    ASSERT_EQ(clean.result, RESULT_OK);
    // Without the buffer, the 160 sub-blocks alone take a seek each.
    EXPECT_GT(seeks, buffered ? 0 : 160);
    int failed = 0;
    for (int at = 1; at <= seeks; ++at) {
      SCOPED_TRACE("seek " + std::to_string(at) + " of " + std::to_string(seeks));
      driver::ReadOutcome run;
      read(at, &run);
      if (run.result == RESULT_OK) {
        EXPECT_EQ(run.canvas.pixels, clean.canvas.pixels);
        continue;
      }
      ++failed;
      // The first seek is the check of the file reference.
      ASSERT_EQ(run.result, at == 1 ? kBadFileReference : int16_t{ERR_SEEK});
    }
    EXPECT_GT(failed, seeks / 2);
  }
}

// All allocations failing from the N-th on: the failure cannot be passed
// over by a later success, for a read and for a save.
TEST(ReadSweepTest, EveryAllocationFailingFromTheNthOn) {
  const std::vector<uint8_t> bytes = MultiImageFile();
  int polls = 0;
  const Outcome cleanSave = Save(MODE_INDEXED, Fault::kCancel, 0);
  for (int at = 1; at <= cleanSave.allocations; ++at) {
    FaultSetup s = FaultAt(Fault::kAllocation, at, &polls);
    s.options.memory.failAllAfter = true;
    Document doc(&ENTRYPOINT1, s.options);
    auto out = FileRef::FromBytes(nullptr, 0);
    EXPECT_EQ(driver::SaveGif(doc, SaveImage(MODE_INDEXED), *out).result, ERR_NO_MEMORY) << at;
    EXPECT_TRUE(doc.Held().empty()) << at;
  }
  // A read allocates the state block, the info block, the file buffer, the
  // codec record and its string table.
  const Outcome cleanRead = ReadFile(bytes, Fault::kCancel, 0);
  ASSERT_EQ(cleanRead.allocations, 5);
  for (int at = 1; at <= cleanRead.allocations; ++at) {
    FaultSetup s = FaultAt(Fault::kAllocation, at, &polls);
    s.options.memory.failAllAfter = true;
    Document doc(&ENTRYPOINT1, s.options);
    auto file = FileRef::FromBytes(bytes.data(), bytes.size());
    EXPECT_EQ(driver::ReadGif(doc, *file).result, ERR_NO_MEMORY) << at;
    EXPECT_TRUE(doc.Held().empty()) << at;
  }
}

}  // namespace
}  // namespace zerov::test
