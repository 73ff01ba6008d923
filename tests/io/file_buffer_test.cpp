// The file buffer of byte I/O against the unbuffered calls: the same
// scripts of reads, writes and seeks, split into host calls by settles, must
// give the same values, the same result codes, the same file position
// between calls and the same bytes on disk; a short platform transfer must
// still surface as -19 or -20; and a whole read through the module must make
// few platform calls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "driver.h"
#include "entry/entry.h"
#include "io/byte_io.h"
#include "io/byte_stream.h"
#include "platform/platform.h"
#include "read/block_walk.h"
#include "state/plugin_state.h"
#include "support/gif_builder.h"
#include "support/large_file.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using testhost::FileFaults;
using driver::FileRef;

Handle ZV_CDECL AllocForTest(int32_t size) {
  void** handle = static_cast<void**>(std::malloc(sizeof(void*)));
  *handle = std::malloc(static_cast<size_t>(size));
  std::memset(*handle, 0xCD, static_cast<size_t>(size));  // nothing may rely on zeroed memory
  return handle;
}
void ZV_CDECL FreeForTest(Handle handle) {
  std::free(*handle);
  std::free(handle);
}

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

enum class Op {
  kRead, kReadAlone, kSeekTo, kSeekBy, kTell, kWrite, kSettle, kSettleTell, kNoteAt, kHostAt, kWhole, kCut,
  kSkipData, kSubBlock
};
struct Step {
  Op op;
  int32_t arg;
};

// Runs the script on a fresh file holding `bytes`, with or without the
// buffer, and logs everything a caller or the host could observe.
struct ScriptRun {
  std::vector<int64_t> log;
  std::vector<uint8_t> contents;
  testhost::FileCalls calls;
};

ScriptRun RunScriptOn(std::unique_ptr<FileRef> file, const std::vector<Step>& steps, bool buffered,
                      const FileFaults& faults, bool keepContents);

ScriptRun RunScript(const std::vector<uint8_t>& bytes, const std::vector<Step>& steps, bool buffered,
                    const FileFaults& faults = {}) {
  return RunScriptOn(FileRef::FromBytes(bytes.data(), bytes.size()), steps, buffered, faults, true);
}

ScriptRun RunScriptOn(std::unique_ptr<FileRef> file, const std::vector<Step>& steps, bool buffered,
                      const FileFaults& faults, bool keepContents) {
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  testhost::SetFaults(*file, faults);
  HostBlock block;
  std::memset(&block, 0, sizeof block);
  block.fileRef = file->ref();
  block.allocHandle = AllocForTest;
  block.freeHandle = FreeForTest;
  PluginState state;
  std::memset(&state, 0, sizeof state);
  state.host = &block;
  state.file = file->ref();
  void* statePointer = &state;
  const Handle stream = &statePointer;  // the byte stream the codec reads sub-blocks from
  if (buffered) {
    EXPECT_EQ(TakeFileBuffer(&state), 0);
  }
  ScriptRun run;
  uint8_t pattern = 1;
  for (const Step& step : steps) {
    switch (step.op) {
      case Op::kRead: {
        std::vector<uint8_t> got(static_cast<size_t>(step.arg), 0xEE);
        ReadBlock(&state, got.data(), step.arg);
        run.log.insert(run.log.end(), got.begin(), got.end());
        break;
      }
      case Op::kReadAlone: {
        std::vector<uint8_t> got(static_cast<size_t>(step.arg), 0xEE);
        ReadBlockAlone(&state, got.data(), step.arg);
        run.log.insert(run.log.end(), got.begin(), got.end());
        break;
      }
      case Op::kSeekTo:
        run.log.push_back(SeekTo(&state, step.arg));
        break;
      case Op::kSeekBy:
        run.log.push_back(SeekBy(&state, step.arg));
        break;
      case Op::kTell:
        run.log.push_back(Tell(&state));
        break;
      case Op::kWrite: {
        std::vector<uint8_t> out(static_cast<size_t>(step.arg));
        for (uint8_t& b : out) b = pattern++;
        WriteBlock(&state, out.data(), step.arg);
        break;
      }
      case Op::kSettle:
        // A host call ends: the host sees the file where the unbuffered calls left it.
        SettleFileBuffer(&state);
        run.log.push_back(PlatformSeek(state.file, 0, SEEK_FROM_CURRENT));
        break;
      case Op::kSettleTell:
        // A call ends with a tell, as the one that completes an image.
        run.log.push_back(SettleAndTell(&state));
        run.log.push_back(PlatformSeek(state.file, 0, SEEK_FROM_CURRENT));
        break;
      case Op::kNoteAt:
        // A bare seek the buffer is told of, as read-begin's reference check.
        run.log.push_back(PlatformSeek(state.file, step.arg, SEEK_FROM_START));
        NoteFilePosition(&state, step.arg);
        break;
      case Op::kHostAt:
        // The host moves its file between two calls.
        run.log.push_back(PlatformSeek(state.file, step.arg, SEEK_FROM_START));
        break;
      case Op::kWhole:
        ReadAheadWholeBuffers(&state);
        break;
      case Op::kSkipData:
        // A chain of data sub-blocks, as the walks skip them.
        run.log.push_back(SkipSubBlocks(&state));
        break;
      case Op::kSubBlock: {
        // One data sub-block, as the code reader takes them.
        uint8_t data[256];
        std::memset(data, 0xEE, sizeof data);
        const uint8_t length = StreamReadSubBlock(stream, data);
        run.log.push_back(length);
        run.log.insert(run.log.end(), data, data + length);
        break;
      }
      case Op::kCut:
        // Another program cuts the file short (what it truncates is the
        // test's own file).
        EXPECT_EQ(::ftruncate(state.file, step.arg), 0);
        break;
    }
    run.log.push_back(state.result);
  }
  ReleaseFileBuffer(&state);
  EXPECT_EQ(state.fileBuffer, nullptr);
  run.log.push_back(PlatformSeek(state.file, 0, SEEK_FROM_CURRENT));
  if (keepContents) run.contents = file->Contents();
  run.calls = testhost::CallsOf(*file);
  return run;
}

constexpr Step R(int32_t n) { return {Op::kRead, n}; }
constexpr Step Alone(int32_t n) { return {Op::kReadAlone, n}; }
constexpr Step NoteAt(int32_t p) { return {Op::kNoteAt, p}; }
constexpr Step HostAt(int32_t p) { return {Op::kHostAt, p}; }
constexpr Step Cut(int32_t size) { return {Op::kCut, size}; }
constexpr Step kWhole{Op::kWhole, 0};
constexpr Step To(int32_t p) { return {Op::kSeekTo, p}; }
constexpr Step By(int32_t d) { return {Op::kSeekBy, d}; }
constexpr Step W(int32_t n) { return {Op::kWrite, n}; }
constexpr Step kTell{Op::kTell, 0};
constexpr Step kSettle{Op::kSettle, 0};
constexpr Step kSettleTell{Op::kSettleTell, 0};
constexpr Step kSkipData{Op::kSkipData, 0};
constexpr Step kSubBlock{Op::kSubBlock, 0};

struct ScriptCase {
  const char* what;
  std::vector<Step> steps;
};

// `steps` run on `bytes` with the buffer and without log the same; the
// buffered run, for its platform calls.
ScriptRun RunBufferedLikePlain(const std::vector<uint8_t>& bytes, const std::vector<Step>& steps) {
  const ScriptRun plain = RunScript(bytes, steps, false);
  ScriptRun buffered = RunScript(bytes, steps, true);
  EXPECT_EQ(buffered.log, plain.log);
  return buffered;
}

// Each script, run on `bytes` with the buffer and without, logs the same
// and leaves the same file.
template <size_t N>
void ExpectBufferedLikePlain(const std::vector<uint8_t>& bytes, const ScriptCase (&cases)[N]) {
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptRun plain = RunScript(bytes, c.steps, false);
    const ScriptRun buffered = RunScript(bytes, c.steps, true);
    EXPECT_EQ(buffered.log, plain.log);
    EXPECT_EQ(buffered.contents, plain.contents);
  }
}

TEST(FileBuffer, ScriptsObserveWhatTheUnbufferedCallsGive) {
  const std::vector<uint8_t> bytes = RandomBytes(20000, 7);
  const ScriptCase cases[] = {
      {"reads of every size, skips inside and outside the buffer",
       {R(1), R(2), R(255), R(768), By(300), R(5000), By(-100), R(3), kTell, R(9000), kTell, kSettle}},
      {"a read across the end of the file, then at the end",
       {To(19990), R(5), R(20), R(1), kTell, kSettle}},
      {"reads that end exactly at the end, then one byte more",
       {To(15000), R(4000), R(1000), kTell, R(1), kSettle}},
      {"a skip past the end is no error; reads there fall short",
       {R(10), By(40000), kTell, R(1), kSettle}},
      {"failed seeks keep the position",
       {R(100), By(-1000), R(4), To(-5), R(4), kTell, kSettle}},
      {"back and forth inside one refill",
       {To(4000), R(100), By(-50), R(10), To(4000), R(3), To(4090), R(20), kSettle}},
      {"several host calls, each left where it should be",
       {R(7), kSettle, R(300), By(12), kSettle, kSettle, R(4096), kSettle, To(100), kSettle, R(1)}},
      {"writes of every size with positions asked between",
       {W(1), W(2), kTell, W(255), W(9000), kTell, W(3), kSettle, W(100), kTell, kSettle}},
      {"writes over read-ahead bytes land at the logical position",
       {R(10), W(5), kTell, R(3), W(1), kSettle, R(2), kSettle}},
      {"seeks while writes wait", {W(50), To(10), W(5), By(100), W(2), kTell, kSettle}},
  };
  ExpectBufferedLikePlain(bytes, cases);
}

// Skips a little past the buffered bytes are made by reading on, reads alone
// read nothing ahead, a noted position and whole-buffer refills ask the
// platform less: none of it may change what a caller or the host observes,
// also where the file ends (or was cut short) inside such a refill.
TEST(FileBuffer, ScriptsThatReadOnInsteadOfSeekingObserveWhatTheUnbufferedCallsGive) {
  const std::vector<uint8_t> bytes = RandomBytes(20000, 11);
  const ScriptCase cases[] = {
      {"skips just past the buffered bytes, up to and beyond a refill's reach",
       {R(4090), By(10), R(4), By(300), R(1), By(4096), R(2), By(4097), R(1), By(1), kTell, kSettle}},
      {"absolute seeks just past the buffered bytes",
       {R(100), To(4200), R(3), To(8000), kTell, R(5), kSettle}},
      {"a skip to the last byte, then to the end", {To(19000), R(10), By(989), R(1), kTell, R(1), kSettle}},
      {"a skip to exactly the end of the file", {To(19000), R(10), By(990), kTell, R(1), kSettle}},
      {"a skip past the end from inside the last refill", {To(18000), R(1), By(5000), kTell, R(1), kSettle}},
      {"reads alone between buffered ones",
       {Alone(13), R(5), Alone(768), kTell, R(100), Alone(5000), kTell, Alone(30000), kTell, kSettle}},
      {"a read alone across the end of the file", {To(19990), Alone(20), kTell, R(1), kSettle}},
      {"whole-buffer refills until the call settles",
       {kWhole, R(1), By(255), R(1), By(16000), R(2), kSettle, R(5000), By(200), kSettle}},
      {"a noted position, in two calls",
       {NoteAt(0), R(6), To(0), R(1), kSettle, NoteAt(300), R(2), kTell, kSettle}},
      {"the file cut short before a skip reads on: the target past its new end",
       {R(10), Cut(4200), By(4200), kTell, R(1), kSettle}},
      {"the file cut short before a skip reads on: the target before its new end",
       {R(10), Cut(4300), By(4100), R(200), kTell, R(1), kSettle}},
  };
  ExpectBufferedLikePlain(bytes, cases);
}

// A call's first refill reads on from wherever the host left the file,
// without asking where that is, and a call that ends with a tell has the
// settle's seek back answer it: none of it may change what a caller or the
// host observes, also where the host moved the file, cut it short, or the
// refill meets its end.
TEST(FileBuffer, CallsThatReadOnFromAnUnknownPositionObserveWhatTheUnbufferedCallsGive) {
  const std::vector<uint8_t> bytes = RandomBytes(20000, 17);
  const ScriptCase cases[] = {
      {"the host moves the file between calls",
       {R(10), kSettle, HostAt(9000), R(100), kTell, kSettle, HostAt(3), R(2), kSettle}},
      {"moves within the bytes read on, and a skip just past them",
       {R(100), By(-50), R(10), By(4000), R(3), kTell, kSettle}},
      {"an absolute seek into the bytes read on", {R(100), To(50), R(10), kTell, kSettle}},
      {"a call that starts near the end of the file", {HostAt(19990), R(5), R(20), kTell, R(1), kSettle}},
      {"a call that starts at the end", {HostAt(20000), R(1), kTell, kSettle}},
      {"a call that starts past the end", {HostAt(25000), R(1), kTell, kSettle}},
      {"the file cut short before a call reads on",
       {R(10), kSettle, Cut(4100), R(4000), R(200), kTell, R(1), kSettle}},
      {"calls that end with a tell",
       {R(10), kSettleTell, R(5000), kSettleTell, kSettleTell, To(300), R(2), kSettleTell, HostAt(19999),
        R(1), kSettleTell, W(3), kSettleTell}},
      {"calls that take more each time",
       {R(300), kSettle, R(3000), kSettle, R(9000), kSettle, R(7000), kSettle, R(20)}},
  };
  ExpectBufferedLikePlain(bytes, cases);
}

// Calls that each take about as much as the one before, as those that
// deliver the bands of an image: from the second call on each makes one
// read (its first refill asks half as much again as the call before took),
// and no call asks where the file stands.
TEST(FileBuffer, CallsLikeTheOneBeforeMakeOneReadAndOneSeekEach) {
  const std::vector<uint8_t> bytes = RandomBytes(40000, 19);
  std::vector<Step> calls;
  for (int call = 0; call < 5; ++call) {
    for (int i = 0; i < 20; ++i) calls.push_back(R(255));  // 5100 bytes a call
    calls.push_back(kSettle);
  }
  const ScriptRun buffered = RunBufferedLikePlain(bytes, calls);
  // The first call's refills of 4 and 8 KiB, then one of 7650 bytes a call.
  EXPECT_EQ(buffered.calls.reads, 2 + 4);
  // The seek back of each call, and the script's bare tells (after each
  // settle and at the end).
  EXPECT_EQ(buffered.calls.seeks, 5 + 5 + 1);

  // A second settle, as the call that completes an image makes, and a call
  // that reads nothing ahead keep the estimate.
  std::vector<Step> between;
  for (size_t i = 0; i < calls.size(); ++i) {
    between.push_back(calls[i]);
    if (calls[i].op == Op::kSettle) between.insert(between.end(), {kSettle, Alone(3), kSettle});
  }
  EXPECT_EQ(RunBufferedLikePlain(bytes, between).calls.reads, 2 + 4 + 5);
}

// A call's last tell asks the platform nothing of its own: the settle's
// seek back answers it, and when that seek fails the position still is
// the logical one, with -39.
TEST(FileBuffer, ASettleThatTellsMakesNoPlatformCallOfItsOwn) {
  const std::vector<uint8_t> bytes = RandomBytes(20000, 21);
  const ScriptRun run = RunBufferedLikePlain(bytes, {R(10), kSettleTell});
  EXPECT_EQ(run.calls.reads, 1);
  EXPECT_EQ(run.calls.seeks, 1 + 2);  // the seek back; the script's two bare tells

  const ScriptRun failed = RunScript(bytes, {R(10), kSettleTell}, true, {.failSeekAt = 1});
  // The ten bytes and their result, then the settle's tell, the file's
  // position and the result.
  ASSERT_EQ(failed.log.size(), 10u + 1 + 3 + 1);
  EXPECT_EQ(failed.log[11], 10);
  EXPECT_EQ(failed.log[12], 4096);  // the file stays past the bytes read ahead
  EXPECT_EQ(failed.log[13], ERR_SEEK);
}

// Sub-blocks taken whole, as the code reader takes them, against a length
// read and a block read each: random bytes make sub-blocks of random
// lengths across refills and host calls, up to the end of the file and
// past a cut.
TEST(FileBuffer, SubBlocksTakenWholeObserveWhatTheUnbufferedCallsGive) {
  const std::vector<uint8_t> bytes = RandomBytes(40000, 23);
  auto chain = [](std::vector<Step> steps, int subBlocks) {
    steps.insert(steps.end(), static_cast<size_t>(subBlocks), kSubBlock);
    steps.push_back(kTell);
    steps.push_back(kSettle);
    return steps;
  };
  std::vector<Step> acrossCalls;
  for (int call = 0; call < 6; ++call) acrossCalls = chain(acrossCalls, 40);
  const ScriptCase cases[] = {
      {"a chain across refills", chain({}, 300)},
      {"chains across host calls", acrossCalls},
      {"a chain in whole-buffer refills", chain({kWhole, R(3)}, 200)},
      {"a chain into the end of the file", chain({To(39000)}, 40)},
      {"a chain into a cut", chain({R(10), Cut(12000)}, 150)},
  };
  ExpectBufferedLikePlain(bytes, cases);

  // Sub-blocks of 254 bytes from byte 255 on, and a refill that starts at
  // each of the 255 bytes before: every alignment of a sub-block to the end
  // of the buffered bytes.
  std::vector<uint8_t> blocks(255, 1);
  while (blocks.size() < 12000) {
    blocks.push_back(254);
    blocks.insert(blocks.end(), 254, 5);
  }
  blocks.resize(13000, 9);
  for (int32_t start = 0; start < 255; ++start) {
    SCOPED_TRACE(testing::Message() << "refill from " << start);
    const std::vector<Step> steps = chain({To(start), R(1), To(255)}, 40);
    EXPECT_EQ(RunScript(blocks, steps, true).log, RunScript(blocks, steps, false).log);
  }
}

// Sub-block chains skipped by their length bytes, partly in the buffered
// bytes and partly past them: random bytes make chains of random lengths
// across refills, up to the end of the file and past a cut.
TEST(FileBuffer, SubBlockSkipsObserveWhatTheUnbufferedCallsGive) {
  const std::vector<uint8_t> bytes = RandomBytes(40000, 13);
  const ScriptCase cases[] = {
      {"chains from the start", {kSkipData, kSkipData, kTell, kSkipData, kSkipData, kTell, kSettle}},
      {"chains after reads of every size", {R(1), kSkipData, R(300), kSkipData, R(4095), kSkipData, kTell, kSettle}},
      {"chains in whole-buffer refills", {kWhole, kSkipData, kSkipData, kSkipData, kTell, kSettle, kSkipData}},
      {"chains across host calls", {kSkipData, kSettle, kSkipData, kSettle, R(2), kSkipData, kSettle}},
      {"a chain that runs into the end of the file", {To(39000), kSkipData, kTell, kSkipData, kSettle}},
      {"a chain that runs into a cut", {R(10), Cut(12000), kSkipData, kSkipData, kTell, kSettle}},
  };
  ExpectBufferedLikePlain(bytes, cases);

  // Sub-blocks of 254 bytes from byte 255 on, and a refill that starts at
  // each of the 255 bytes before: every alignment of a sub-block to the end
  // of the buffered bytes.
  std::vector<uint8_t> chain(255, 1);
  while (chain.size() < 12000) {
    chain.push_back(254);
    chain.insert(chain.end(), 254, 5);
  }
  chain.push_back(0);
  chain.resize(13000, 9);
  for (int32_t start = 0; start < 255; ++start) {
    SCOPED_TRACE(testing::Message() << "refill from " << start);
    const std::vector<Step> steps = {To(start), R(1), To(255), kSkipData, kTell, R(1), kSettle};
    EXPECT_EQ(RunScript(chain, steps, true).log, RunScript(chain, steps, false).log);
  }
}

// Near 2 GiB, in a sparse file longer than that: positions past INT32_MAX
// cannot be named, so a read that crosses it and a position asked for past
// it must fail the way the unbuffered calls fail, with no position wrapping
// round (the host's length query reports INT32_MAX for such a file).
TEST(FileBuffer, ScriptsAcrossTheTwoGigabyteLimit) {
  std::vector<uint8_t> tail(300);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i * 7 + 1);
  TempDir dir;
  const std::string path = dir / "large.bin";
  ASSERT_TRUE(WriteSparseFile(path, {1, 2, 3}, INT32_MAX - 150, tail));
  const ScriptCase reads[] = {
      {"a read that crosses the limit, then reads and positions past it",
       {To(INT32_MAX - 100), R(200), kTell, R(1), R(20), By(5), kTell, kSettle}},
      {"refills up to the limit, a skip across it, back below it",
       {To(INT32_MAX - 149), R(10), R(100), By(100), kTell, To(INT32_MAX - 20), R(19), kTell, R(1), kTell,
        kSettle}},
      {"a call that reads on across the limit from where the last one left the file",
       {To(INT32_MAX - 100), kSettle, R(200), kTell, kSettle}},
  };
  for (const ScriptCase& c : reads) {
    SCOPED_TRACE(c.what);
    std::string error;
    const ScriptRun plain =
        RunScriptOn(FileRef::Open(path, FileRef::Mode::kRead, &error), c.steps, false, {}, false);
    const ScriptRun buffered =
        RunScriptOn(FileRef::Open(path, FileRef::Mode::kRead, &error), c.steps, true, {}, false);
    EXPECT_EQ(buffered.log, plain.log);
  }
  // Writes that end past the limit, into a file of their own.
  const std::vector<Step> writes = {To(INT32_MAX - 10), W(5), kTell, W(20), kTell, kSettle, kTell};
  std::string error;
  const ScriptRun plain = RunScriptOn(FileRef::Open(dir / "plain.bin", FileRef::Mode::kWrite, &error),
                                      writes, false, {}, false);
  const ScriptRun buffered = RunScriptOn(
      FileRef::Open(dir / "buffered.bin", FileRef::Mode::kWrite, &error), writes, true, {}, false);
  EXPECT_EQ(buffered.log, plain.log);
}

TEST(FileBuffer, ReadsAreServedFromFewPlatformCalls) {
  const std::vector<uint8_t> bytes = RandomBytes(20000, 8);
  std::vector<Step> walk;
  for (int i = 0; i < 70; ++i) {  // 70 sub-blocks: a length byte, then a skip or a read
    walk.push_back(R(1));
    walk.push_back(i % 2 ? By(255) : R(255));
  }
  walk.push_back(kSettle);
  const ScriptRun plain = RunScript(bytes, walk, false);
  const ScriptRun buffered = RunScript(bytes, walk, true);
  EXPECT_EQ(buffered.log, plain.log);
  EXPECT_EQ(plain.calls.reads + plain.calls.seeks, 140 + 2);
  EXPECT_LE(buffered.calls.reads, 4);  // refills of 4, 8 and 16 KiB cover 17920 bytes
  EXPECT_LE(buffered.calls.seeks, 4);
}

// A walk over sub-blocks skipped by length (the inventory's) crosses refills
// by reading on: no seek between the one that learns the position and the
// settle's seek back.
TEST(FileBuffer, SkipsPastTheBufferedBytesReadOnInsteadOfSeeking) {
  const std::vector<uint8_t> bytes = RandomBytes(20000, 12);
  std::vector<Step> walk;
  for (int i = 0; i < 70; ++i) {  // sub-blocks of 254 bytes: refills end inside them
    walk.push_back(R(1));
    walk.push_back(By(254));
  }
  walk.push_back(kSettle);
  const ScriptRun buffered = RunBufferedLikePlain(bytes, walk);
  EXPECT_EQ(buffered.calls.reads, 3);  // refills of 4, 8 and 16 KiB
  // The refill learning the start, the settle's seek back, and the
  // script's two bare tells (after the settle and at the end).
  EXPECT_EQ(buffered.calls.seeks, 4);
  // Asked for whole buffers from the start, two refills do.
  walk.insert(walk.begin(), kWhole);
  const ScriptRun whole = RunBufferedLikePlain(bytes, walk);
  EXPECT_EQ(whole.calls.reads, 2);
  EXPECT_EQ(whole.calls.seeks, 4);
}

// A colour table read alone reads just its bytes, and a seek to the block
// after it finds the file there: nothing to seek back over at the settle.
// Told where the file stands, the buffer's first refill asks nothing more.
TEST(FileBuffer, ReadsAloneAndNotedPositionsSaveSeeks) {
  const std::vector<uint8_t> bytes = RandomBytes(3000, 13);
  const ScriptRun table = RunBufferedLikePlain(bytes, {To(13), Alone(768), To(781), kTell, kSettle});
  EXPECT_EQ(table.calls.reads, 1);
  EXPECT_EQ(table.calls.seeks, 3);  // To(13) and the two bare tells

  const ScriptRun noted = RunBufferedLikePlain(bytes, {NoteAt(0), R(6), To(0), R(13), kSettle});
  EXPECT_EQ(noted.calls.reads, 1);
  // The noted seek, the settle's seek back, the two bare tells.
  EXPECT_EQ(noted.calls.seeks, 4);
}

// Once a refill has learnt where the buffered bytes start, positions within
// them are known without asking the platform.
TEST(FileBuffer, TellsInsideTheBufferedBytesMakeNoPlatformCall) {
  const std::vector<uint8_t> bytes = RandomBytes(3000, 9);
  const ScriptRun buffered =
      RunBufferedLikePlain(bytes, {R(13), kTell, By(768), kTell, R(8), To(40), kTell, R(1), kTell, kSettle});
  EXPECT_EQ(buffered.calls.reads, 1);
  // The refill learning the start, the settle's seek back, and the script's
  // own two bare tells (after the settle and at the end).
  EXPECT_EQ(buffered.calls.seeks, 4);
}

TEST(FileBuffer, AShortRefillEndsTheReadThatReachesItWithReadError) {
  const std::vector<uint8_t> bytes = RandomBytes(20000, 9);
  // The first refill asks 4096 bytes and gets 4095.
  const std::vector<Step> steps = {R(1000), R(1000), R(1000), R(1000), kTell, R(1000), kTell,
                                   R(1000), kTell, kSettle};
  const ScriptRun run = RunScript(bytes, steps, true, {.shortReadAt = 1});
  size_t at = 0;
  auto results = [&](size_t count) {  // skip `count` logged bytes, then the result
    at += count;
    return run.log[at++];
  };
  for (int i = 0; i < 4; ++i) EXPECT_EQ(results(1000), 0) << i;
  EXPECT_EQ(run.log[at], 4000);
  EXPECT_EQ(results(1), 0);
  EXPECT_EQ(results(1000), ERR_READ);  // reaches byte 4095, where the platform stopped
  // The bytes up to that point are the file's; the position is there.
  std::vector<uint8_t> delivered;
  for (size_t i = at - 1001; i < at - 1001 + 95; ++i) delivered.push_back(static_cast<uint8_t>(run.log[i]));
  EXPECT_EQ(delivered, std::vector<uint8_t>(bytes.begin() + 4000, bytes.begin() + 4095));
  EXPECT_EQ(run.log[at], 4095);
  EXPECT_EQ(results(1), ERR_READ);
  // Later reads go on from there, and the failure stays.
  std::vector<uint8_t> next;
  for (size_t i = at; i < at + 1000; ++i) next.push_back(static_cast<uint8_t>(run.log[i]));
  EXPECT_EQ(next, std::vector<uint8_t>(bytes.begin() + 4095, bytes.begin() + 5095));
  EXPECT_EQ(results(1000), ERR_READ);
}

TEST(FileBuffer, WriteFailuresSurfaceBeforeTheCallEnds) {
  struct Case {
    const char* what;
    FileFaults faults;
    size_t bytesOnDisk;
  };
  const Case cases[] = {
      {"refused writes", {.refuseWrites = true}, 0},
      {"the collected bytes go out one short", {.shortWriteAt = 1}, 599},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScriptRun run = RunScript({}, {W(200), W(400), kSettle}, true, c.faults);
    // W, W (no failure yet: nothing written), settle: position, result.
    EXPECT_EQ(run.log[0], 0);
    EXPECT_EQ(run.log[1], 0);
    EXPECT_EQ(run.log[3], ERR_WRITE);
    EXPECT_EQ(run.contents.size(), c.bytesOnDisk);
  }
}

TEST(FileBuffer, TakenOnceAndRefusedLikeAnyAllocation) {
  HostBlock block;
  std::memset(&block, 0, sizeof block);
  block.allocHandle = [](int32_t) -> Handle { return nullptr; };
  block.freeHandle = FreeForTest;
  PluginState state;
  std::memset(&state, 0, sizeof state);
  state.host = &block;
  EXPECT_LT(TakeFileBuffer(&state), 0);
  EXPECT_EQ(state.result, 0);  // the caller decides whether the refusal fails its step
  EXPECT_EQ(state.fileBuffer, nullptr);
  ReleaseFileBuffer(&state);  // nothing held, nothing freed

  int allocations = 0;
  static int* counter = nullptr;
  counter = &allocations;
  block.allocHandle = [](int32_t size) -> Handle {
    ++*counter;
    return AllocForTest(size);
  };
  state.result = 0;
  EXPECT_EQ(TakeFileBuffer(&state), 0);
  EXPECT_EQ(TakeFileBuffer(&state), 0);  // a second begin keeps the one it has
  EXPECT_EQ(allocations, 1);
  ReleaseFileBuffer(&state);
  EXPECT_EQ(state.fileBuffer, nullptr);
}

// Through the module: an interlaced image (one row per call) and a
// progressive one, with every block moved between calls.
TEST(FileBuffer, WholeReadsThroughTheModuleMakeFewPlatformCalls) {
  const int width = 600, height = 200;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
  std::mt19937 random(3);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(random() % 200);
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    ScreenSpec screen{width, height, GradientTable(256)};
    ImageSpec image;
    image.width = width;
    image.height = height;
    image.interlaced = interlaced;
    image.pixels = pixels;
    GifBuilder gif;
    gif.Header().Screen(screen).Comment("buffered").Image(image).Trailer();
    auto file = FileRef::FromBytes(gif.bytes().data(), gif.size());
    testhost::DocumentOptions options;
    options.memory.relocate = true;
    testhost::Document doc(&ENTRYPOINT1, options);
    const driver::ReadOutcome read = driver::ReadGif(doc, *file);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.canvas.pixels, pixels);
    EXPECT_TRUE(doc.Held().empty());
    const size_t subBlocks = gif.size() / 256;
    // Unbuffered: two reads per sub-block when decoding and a read and a
    // seek per sub-block in the scan.
    const testhost::FileCalls calls = testhost::CallsOf(*file);
    if (interlaced) {
      // One host call per row: a refill and a seek back each, the refill
      // reading on from where the host left the file without asking where.
      EXPECT_LE(calls.reads, height + height / 4);
      EXPECT_LE(calls.seeks, height + height / 8);
    } else {
      EXPECT_LE(calls.reads, subBlocks / 4);
    }
    EXPECT_LT(calls.reads + calls.seeks, 4 * subBlocks);
  }
}

// A whole read of a small single-image file, the kind whose read is mostly
// fixed cost: the inventory walks it in whole buffers, read-begin reads the
// global table by itself, and each image search reads the table again
// (the host may change its palette between calls) ahead into the image only
// when the image follows it. Files of one buffer and of two.
TEST(FileBuffer, WholeReadsOfSmallFilesReadEachPartOncePerCall) {
  struct Case {
    const char* what;
    uint16_t width, height;
    int colors;
    size_t minBytes, maxBytes;  // the file, so that it has the size named
    int reads, seeks;           // at most
  };
  const Case cases[] = {
      // begin: the check, one read, the seek back; the first search: the
      // table, one read, the seek back; the call that completes the image:
      // its two bytes and its seek back, which tells the position too; the
      // last search: table and trailer.
      {"one buffer", 120, 100, 64, 4096, kFileBufferBytes - 1, 5, 7},
      // Two reads where one did, and the begin's table read by itself.
      {"two buffers", 200, 128, 64, kFileBufferBytes + 1, 2 * kFileBufferBytes - 1000, 8, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> pixels(size_t{c.width} * c.height);
    std::mt19937 random(5);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(random() % c.colors);
    ImageSpec image;
    image.width = c.width;
    image.height = c.height;
    image.pixels = pixels;
    GifBuilder gif;
    gif.Header().Screen({c.width, c.height, GradientTable(256)}).Comment("small").Image(image).Trailer();
    ASSERT_GE(gif.size(), c.minBytes);
    ASSERT_LE(gif.size(), c.maxBytes);
    auto file = FileRef::FromBytes(gif.bytes().data(), gif.size());
    testhost::Document doc(&ENTRYPOINT1);
    const driver::ReadOutcome read = driver::ReadGif(doc, *file);
    ASSERT_EQ(read.result, 0);
    EXPECT_EQ(read.canvas.pixels, pixels);
    const testhost::FileCalls calls = testhost::CallsOf(*file);
    EXPECT_LE(calls.reads, c.reads);
    EXPECT_LE(calls.seeks, c.seeks);
  }
}

}  // namespace
}  // namespace zerov::test
