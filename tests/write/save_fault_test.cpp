// Saves that meet failing writes, seeks, allocations, cancels and images the
// format cannot take: the failure is reported by the call that met it, the
// save never ends as a success, and nothing stays held.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lzw/lzw.h"
#include "save_helpers.h"
#include "test_host.h"

namespace zerov::savetest {
namespace {

driver::Image NoiseImage(int16_t mode, int width, int height, uint32_t seed) {
  Noise noise(seed);
  driver::Image image = MakeImage(mode, width, height, [&](int, int) {
    return static_cast<uint8_t>(noise.Next() % (mode == MODE_BITMAP ? 2 : 256));
  });
  if (mode == MODE_INDEXED) FillPalette(image, 256, 0);
  return image;
}

// One save run by a conforming host: it stops at the first failing call but
// always calls write-end. Records each call's result and the file's write
// count after it.
struct CallRecord {
  int16_t selector;
  int16_t result;
  int writesAfter;
};

std::vector<CallRecord> RunSave(StepSave& save) {
  std::vector<CallRecord> calls;
  auto call = [&](int16_t selector) {
    const int16_t result =
        selector == SEL_WRITE_CONTINUE ? save.Continue() : save.Call(selector);
    calls.push_back({selector, result, save.writes()});
    return result;
  };
  for (int16_t selector : {SEL_OPTIONS_PREPARE, SEL_OPTIONS_BEGIN, SEL_ESTIMATE_PREPARE,
                           SEL_ESTIMATE_BEGIN, SEL_WRITE_PREPARE}) {
    if (call(selector) != 0) return calls;
  }
  if (call(SEL_WRITE_BEGIN) == 0) {
    while (save.host().bandData != nullptr && call(SEL_WRITE_CONTINUE) == 0) {
    }
  }
  call(SEL_WRITE_END);
  return calls;
}

// An image whose last codes, written at write-end, complete a 255-byte
// sub-block: the encoder's own writes then meet the file at the end.
driver::Image ImageEndingOnASubBlock() {
  for (int width = 300; width < 4000; ++width) {
    const driver::Image image = NoiseImage(MODE_GRAYSCALE, width, 1, 99);
    StepSave save(image);
    if (save.Begin() != 0) break;
    while (save.host().bandData != nullptr) save.Continue();
    const PluginState* state = save.state();
    const LzwCodec* codec = Deref<LzwCodec>(state->codec);
    // The pending string and the end code, at least codeWidth bits each.
    const bool crosses = codec->writer.bitPos + 2 * codec->codeWidth >= kSubBlockBits;
    save.Call(SEL_WRITE_END);
    if (crosses) return image;
  }
  ADD_FAILURE() << "no image found whose end codes complete a sub-block";
  return NoiseImage(MODE_GRAYSCALE, 300, 1, 99);
}

TEST(SaveFaults, ShortWriteAtEachPointIsReportedWhereItHappens) {
  struct Subject {
    const char* name;
    driver::Image image;
  };
  const std::vector<Subject> subjects = {
      // Two bands: the writes of begin, both continues and the end.
      {"grayscale_two_bands", NoiseImage(MODE_GRAYSCALE, 700, 120, 5)},
      {"bitmap_one_band", NoiseImage(MODE_BITMAP, 300, 40, 6)},
      {"ends_on_a_sub_block", ImageEndingOnASubBlock()},
  };
  for (const Subject& subject : subjects) {
    SCOPED_TRACE(subject.name);
    std::vector<CallRecord> clean;
    {
      StepSave save(subject.image);
      clean = RunSave(save);
      ASSERT_EQ(clean.back().result, 0);
    }
    const int totalWrites = clean.back().writesAfter;
    ASSERT_GT(totalWrites, 3);
    for (int n = 1; n <= totalWrites; ++n) {
      SCOPED_TRACE("short write " + std::to_string(n));
      // The call during which the n-th write happens.
      size_t culprit = 0;
      while (clean[culprit].writesAfter < n) ++culprit;

      testhost::FileFaults faults;
      faults.shortWriteAt = n;
      StepSave save(subject.image, {}, faults);
      const std::vector<CallRecord> calls = RunSave(save);
      ASSERT_GT(calls.size(), culprit);
      for (size_t i = 0; i < culprit; ++i) EXPECT_EQ(calls[i].result, 0);
      EXPECT_EQ(calls[culprit].selector, clean[culprit].selector);
      EXPECT_EQ(calls[culprit].result, ERR_WRITE);
      EXPECT_EQ(calls.back().selector, SEL_WRITE_END);
      EXPECT_EQ(calls.back().result, ERR_WRITE);
      EXPECT_TRUE(save.doc().Held().empty());
    }
  }
}

TEST(SaveFaults, ShortWriteThroughTheDriverNeverEndsInSuccess) {
  const driver::Image image = NoiseImage(MODE_INDEXED, 500, 200, 8);
  const SaveResult clean = SaveImage(image);
  ASSERT_EQ(clean.outcome.result, 0);
  ASSERT_GT(clean.calls.writes, 3);
  for (int n = 1; n <= clean.calls.writes; ++n) {
    SCOPED_TRACE("short write " + std::to_string(n));
    testhost::FileFaults faults;
    faults.shortWriteAt = n;
    const SaveResult saved = SaveImage(image, {}, faults);
    EXPECT_EQ(saved.outcome.result, ERR_WRITE);
    EXPECT_TRUE(saved.held.empty());
  }
}

TEST(SaveFaults, HostGoingOnAfterAFailedContinueStillGetsTheFailure) {
  const driver::Image image = NoiseImage(MODE_GRAYSCALE, 700, 300, 11);
  // The first write of the first band's sub-blocks, as a clean save makes it.
  int writesOfBegin = 0;
  {
    StepSave clean(image);
    ASSERT_EQ(clean.Begin(), 0);
    writesOfBegin = clean.writes();
    ASSERT_EQ(clean.Continue(), 0);
    ASSERT_GT(clean.writes(), writesOfBegin);
    clean.Call(SEL_WRITE_END);
  }
  testhost::FileFaults faults;
  faults.shortWriteAt = writesOfBegin + 1;
  StepSave save(image, {}, faults);
  ASSERT_EQ(save.Begin(), 0);
  std::vector<int16_t> results;
  while (save.host().bandData != nullptr) results.push_back(save.Continue());
  ASSERT_GE(results.size(), 2u);
  for (int16_t result : results) EXPECT_EQ(result, ERR_WRITE);
  EXPECT_EQ(save.state()->rowsDone, 300);  // a failed write does not stop the band
  EXPECT_EQ(save.Call(SEL_WRITE_END), ERR_WRITE);
  EXPECT_TRUE(save.doc().Held().empty());
}

TEST(SaveFaults, CancelStopsTheBandAtTheRowItAsksAt) {
  struct CancelCase {
    int cancelAtCheck;  // the n-th cancel check answers true
    int32_t rowsDone;
  };
  for (const CancelCase& c : {CancelCase{1, 0}, CancelCase{6, 5}, CancelCase{300, 299}}) {
    SCOPED_TRACE("cancel at check " + std::to_string(c.cancelAtCheck));
    int checks = 0;
    int progressCalls = 0;
    testhost::DocumentOptions options;
    options.cancel = [&] { return ++checks == c.cancelAtCheck; };
    options.progress = [&](int32_t, int32_t) { ++progressCalls; };
    StepSave save(NoiseImage(MODE_GRAYSCALE, 100, 300, 3), options);
    ASSERT_EQ(save.Begin(), 0);
    EXPECT_EQ(save.Continue(), RESULT_CANCELLED);
    EXPECT_EQ(save.state()->rowsDone, c.rowsDone);
    EXPECT_EQ(progressCalls, c.rowsDone);
    EXPECT_EQ(save.Call(SEL_WRITE_END), 0);
    EXPECT_TRUE(save.doc().Held().empty());
  }
}

// A write that came up short in a band the host then cancelled: the call
// reports the cancel, and write-end the failed write, so the truncated file
// never ends as saved.
TEST(SaveFaults, ShortWriteBeforeACancelStillFailsTheSave) {
  struct Case {
    const char* name;
    int width, height;
    int cancelAtCheck;
  };
  // Begin writes the head in three writes. A band of 256 noisy rows fills the
  // file buffer several times, so write 4 happens mid-band; 64 rows fit in
  // it, so write 4 is the one that empties it when the call returns.
  for (const Case& c : {Case{"mid-band", 256, 256, 200}, Case{"as the call returns", 64, 64, 40}}) {
    SCOPED_TRACE(c.name);
    testhost::FileFaults faults;
    faults.shortWriteAt = 4;
    int checks = 0;
    testhost::DocumentOptions options;
    options.cancel = [&] { return ++checks == c.cancelAtCheck; };
    StepSave save(NoiseImage(MODE_GRAYSCALE, c.width, c.height, 13), options, faults);
    ASSERT_EQ(save.Begin(), 0);
    ASSERT_EQ(save.writes(), 3);
    EXPECT_EQ(save.Continue(), RESULT_CANCELLED);
    EXPECT_GE(save.writes(), 4);
    EXPECT_EQ(save.state()->rowsDone, c.cancelAtCheck - 1);
    EXPECT_EQ(save.Call(SEL_WRITE_END), ERR_WRITE);
    EXPECT_TRUE(save.doc().Held().empty());
  }
}

TEST(SaveFaults, ImagesTheFormatCannotTakeAreRefusedBeforeAnyWrite) {
  struct RefusedCase {
    const char* name;
    int16_t mode;
    int16_t width, height;
  };
  const std::vector<RefusedCase> cases = {
      {"rgb", MODE_RGB, 4, 4},
      {"mode_7", 7, 4, 4},
      {"no_columns", MODE_GRAYSCALE, 0, 5},
      {"no_rows", MODE_INDEXED, 5, 0},
      {"negative_columns", MODE_BITMAP, -16, 3},
      {"negative_rows", MODE_GRAYSCALE, 3, -1},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    driver::Image image;
    image.mode = c.mode;
    StepSave save(image);
    save.host().columnCount = c.width;
    save.host().rowCount = c.height;
    EXPECT_EQ(save.Call(SEL_OPTIONS_PREPARE), 0);
    EXPECT_EQ(save.Call(SEL_OPTIONS_BEGIN), ERR_UNSUPPORTED);
    EXPECT_EQ(save.Call(SEL_ESTIMATE_BEGIN), ERR_UNSUPPORTED);
    EXPECT_TRUE(save.Bytes().empty());
    if (c.mode == MODE_GRAYSCALE || c.mode == MODE_INDEXED || c.mode == MODE_BITMAP) {
      // Empty images are refused by write-begin too, before the head.
      EXPECT_EQ(save.Call(SEL_WRITE_PREPARE), 0);
      EXPECT_EQ(save.Call(SEL_WRITE_BEGIN), ERR_UNSUPPORTED);
      EXPECT_EQ(save.host().bandData, nullptr);
      EXPECT_NE(save.Call(SEL_WRITE_END), 0);
      EXPECT_TRUE(save.Bytes().empty());
    }
    EXPECT_TRUE(save.doc().Held().empty());
  }
}

TEST(SaveFaults, RgbThroughTheDriverWritesNothing) {
  driver::Image image;
  image.mode = MODE_RGB;
  image.width = 3;
  image.height = 2;
  image.pixels.assign(3 * 2 * 3, 128);
  const SaveResult saved = SaveImage(image);
  EXPECT_EQ(saved.outcome.result, ERR_UNSUPPORTED);
  EXPECT_EQ(saved.outcome.failedSelector, SEL_OPTIONS_BEGIN);
  EXPECT_TRUE(saved.bytes.empty());
  EXPECT_TRUE(saved.held.empty());
}

TEST(SaveFaults, EachFailingAllocationFailsTheSave) {
  const driver::Image image = NoiseImage(MODE_GRAYSCALE, 64, 64, 2);
  testhost::Document probe(&ENTRYPOINT1);
  {
    TempFile temp("probe");
    std::string error;
    auto file = driver::FileRef::Open(temp.path(), driver::FileRef::Mode::kWrite, &error);
    ASSERT_TRUE(file) << error;
    ASSERT_EQ(driver::SaveGif(probe, image, *file).result, 0);
  }
  const int allocations = probe.allocationCount();
  ASSERT_GE(allocations, 5);  // state, info, codec record and its two tables
  for (int n = 1; n <= allocations; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    testhost::DocumentOptions options;
    options.memory.failAllocationAt = n;
    const SaveResult saved = SaveImage(image, options);
    EXPECT_NE(saved.outcome.result, 0);
    EXPECT_TRUE(saved.held.empty());
  }
}

TEST(SaveFaults, CodecFailureWritesOnlyTheHead) {
  const driver::Image image = MakeImage(MODE_GRAYSCALE, 100, 50, [](int, int) { return 0; });
  for (int part = 0; part < 3; ++part) {  // codec record, hash table, string table
    SCOPED_TRACE("codec allocation " + std::to_string(part + 1));
    testhost::DocumentOptions options;
    options.memory.failAllocationAt = 3 + part;  // after the state and info blocks
    StepSave save(image, options);
    ASSERT_EQ(save.Call(SEL_OPTIONS_BEGIN), 0);
    ASSERT_EQ(save.doc().allocationCount(), 2);
    const int16_t begin = save.Call(SEL_WRITE_BEGIN);
    EXPECT_LT(begin, 0);
    EXPECT_EQ(save.host().bandData, nullptr);
    EXPECT_EQ(save.Bytes().size(), 792u);
    EXPECT_EQ(save.Call(SEL_WRITE_END), begin);
    EXPECT_EQ(save.Bytes().size(), 792u);  // write-end writes nothing without a codec
    EXPECT_TRUE(save.doc().Held().empty());
  }
}

TEST(SaveFaults, BandBufferRefusedFailsTheSave) {
  struct BufferCase {
    const char* name;
    int16_t failCode;
    bool idZero;
    int16_t expected;
  };
  for (const BufferCase& c : {BufferCase{"allocator_code", -34, false, -34},
                              BufferCase{"allocator_minus_108", -108, false, -108},
                              BufferCase{"granted_with_id_0", 0, true, ERR_NO_MEMORY}}) {
    SCOPED_TRACE(c.name);
    testhost::DocumentOptions options;
    if (c.idZero) {
      options.memory.bufferIdZero = true;
    } else {
      options.memory.failBufferAt = 1;
      options.memory.bufferFailCode = c.failCode;
    }
    StepSave save(NoiseImage(MODE_GRAYSCALE, 50, 40, 4), options);
    EXPECT_EQ(save.Begin(), c.expected);
    EXPECT_EQ(save.host().bandData, nullptr);
    EXPECT_EQ(save.Call(SEL_WRITE_END), c.expected);
    EXPECT_TRUE(save.doc().Held().empty());
  }
}

TEST(SaveFaults, UnseekableFileIsRefusedBeforeAnyWrite) {
  testhost::FileFaults faults;
  faults.failSeekAt = 1;
  StepSave save(NoiseImage(MODE_BITMAP, 30, 30, 1), {}, faults);
  EXPECT_EQ(save.Begin(), ERR_NO_MEMORY);
  EXPECT_EQ(save.host().bandData, nullptr);
  EXPECT_NE(save.Call(SEL_WRITE_END), 0);
  EXPECT_TRUE(save.Bytes().empty());
  EXPECT_EQ(testhost::CallsOf(save.file()).writes, 0);
  EXPECT_TRUE(save.doc().Held().empty());
}

// Out of sequence: refused with -30500 (see tests/entry/sequence_test.cpp).
TEST(SaveFaults, EndWithoutBeginWritesNothing) {
  StepSave save(NoiseImage(MODE_GRAYSCALE, 5, 5, 1));
  EXPECT_EQ(save.Call(SEL_WRITE_END), ERR_UNSUPPORTED);
  EXPECT_EQ(save.Call(SEL_WRITE_CONTINUE), ERR_UNSUPPORTED);
  EXPECT_EQ(save.host().bandData, nullptr);
  EXPECT_TRUE(save.Bytes().empty());
  EXPECT_TRUE(save.doc().Held().empty());
}

}  // namespace
}  // namespace zerov::savetest
