// Byte I/O over a real file reference, driven directly with a hand-built
// state block and parameter block: the result codes of short transfers, the
// first failure sticking, and one platform call per function call.
#include "io/byte_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driver.h"
#include "state/plugin_state.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using testhost::FileFaults;
using driver::FileRef;

// Each test calls Open before anything else, and the loops call it again for every case, so no
// file position, fault or result carries over from one case to the next.
class ByteIo : public ::testing::Test {
 protected:
  void Open(const std::vector<uint8_t>& bytes, const FileFaults& faults = {}) {
    file_ = FileRef::FromBytes(bytes.data(), bytes.size());
    ASSERT_NE(file_, nullptr);
    testhost::SetFaults(*file_, faults);
    std::memset(&block_, 0, sizeof block_);
    // Zeroing has to come before the assignments below. It also leaves state_.fileBuffer null, so
    // reads and writes go straight to the platform, which the call counts in these tests rely on.
    std::memset(&state_, 0, sizeof state_);
    block_.fileRef = file_->ref();
    state_.host = &block_;
    state_.file = file_->ref();
  }
  std::unique_ptr<FileRef> file_;
  HostBlock block_;
  PluginState state_;
};

TEST_F(ByteIo, ReadsLittleEndianWordsBytesAndBlocks) {
  Open({0x34, 0x12, 0xFF, 'G', 'I', 'F'});
  EXPECT_EQ(ReadWord(&state_), 0x1234);
  EXPECT_EQ(ReadByte(&state_), 0xFF);
  char text[3];
  ReadBlock(&state_, text, 3);
  EXPECT_EQ(std::memcmp(text, "GIF", 3), 0);
  EXPECT_EQ(state_.result, 0);
  EXPECT_EQ(testhost::CallsOf(*file_).reads, 3);  // nothing buffered: one platform read each
}

// The last read of each case is the one that falls short; any read before it only moves the file
// to the spot where that happens.
struct ShortReadCase {
  const char* what;
  std::vector<uint8_t> file;
  std::function<void(PluginState*)> reads;
};

TEST_F(ByteIo, ReadingPastTheEndSetsReadError) {
  const ShortReadCase cases[] = {
      {"word with one byte left",
       {1, 2, 3},
       [](PluginState* s) {
         ReadWord(s);
         ReadWord(s);
       }},
      {"byte at the end",
       {1},
       [](PluginState* s) {
         ReadByte(s);
         ReadByte(s);
       }},
      {"block longer than the rest",
       {1, 2, 3, 4},
       [](PluginState* s) {
         // One byte more than the file holds, so the request still fits its destination and only
         // the file runs out.
         uint8_t buffer[5];
         ReadBlock(s, buffer, 5);
       }},
      {"empty file", {}, [](PluginState* s) { ReadByte(s); }},
  };
  for (const ShortReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.file);
    c.reads(&state_);
    EXPECT_EQ(state_.result, ERR_READ);
  }
}

TEST_F(ByteIo, AShortPlatformReadSetsReadErrorEvenWithDataLeft) {
  Open({1, 2, 3, 4, 5, 6}, {.shortReadAt = 2});
  EXPECT_EQ(ReadWord(&state_), 0x0201);
  EXPECT_EQ(state_.result, 0);
  // Asks for bytes 3 and 4 but gets one byte fewer, which leaves the file at offset 3; that is why
  // the next ReadByte gives 4.
  ReadWord(&state_);
  EXPECT_EQ(state_.result, ERR_READ);
  // Later reads succeed and the failure stays.
  EXPECT_EQ(ReadByte(&state_), 4);
  EXPECT_EQ(state_.result, ERR_READ);
}

TEST_F(ByteIo, WritesLowBytesLittleEndian) {
  Open({});
  WriteByte(&state_, 0x1234);
  // Only the low 16 bits, 0xCDEF, reach the file, as 0xEF then 0xCD; likewise 0x1234 above is cut
  // to 0x34.
  WriteWord(&state_, 0xABCDEF);
  WriteBlock(&state_, "GIF", 3);
  EXPECT_EQ(state_.result, 0);
  EXPECT_EQ(file_->Contents(), (std::vector<uint8_t>{0x34, 0xEF, 0xCD, 'G', 'I', 'F'}));
  EXPECT_EQ(testhost::CallsOf(*file_).writes, 3);
}

TEST_F(ByteIo, ARefusedWriteKeepsWriteErrorThroughLaterSuccessfulWrites) {
  Open({}, {.refuseWrites = true});
  WriteByte(&state_, 'G');
  EXPECT_EQ(state_.result, ERR_WRITE);
  // Lifting the fault lets the later writes reach the file. The refused 'G' left no gap, so 'I'
  // (0x49, the low byte of 0x4649) lands at offset 0.
  testhost::SetFaults(*file_, {});
  WriteWord(&state_, 0x4649);
  WriteBlock(&state_, "89a", 3);
  EXPECT_EQ(state_.result, ERR_WRITE);
  EXPECT_EQ(file_->Contents(), (std::vector<uint8_t>{'I', 'F', '8', '9', 'a'}));
}

TEST_F(ByteIo, TheFirstFailureSticks) {
  struct Case {
    const char* what;
    int16_t earlier;
    FileFaults faults;
    std::function<void(PluginState*)> operation;
  };
  // Each operation fails with a code other than `earlier`, so an overwrite would show. The first
  // case needs no fault, because the file is empty and the read falls short anyway.
  const Case cases[] = {
      {"read after a write error", ERR_WRITE, {}, [](PluginState* s) { ReadByte(s); }},
      {"write after a read error",
       ERR_READ,
       {.refuseWrites = true},
       [](PluginState* s) { WriteByte(s, 0); }},
      {"short read after a seek error",
       ERR_SEEK,
       {.shortReadAt = 1},
       [](PluginState* s) { ReadWord(s); }},
      {"short write after a bad code",
       ERR_BAD_CODE,
       {.shortWriteAt = 1},
       [](PluginState* s) { WriteWord(s, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open({}, c.faults);
    // Set after Open, which zeroes the state and would wipe it.
    state_.result = c.earlier;
    c.operation(&state_);
    EXPECT_EQ(state_.result, c.earlier);
  }
}

TEST_F(ByteIo, SeeksReportPositionsAndFailures) {
  // Every byte equals its own offset, so a value read also tells where it was read.
  Open({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(SeekTo(&state_, 4), 4);
  EXPECT_EQ(SeekBy(&state_, 3), 7);
  EXPECT_EQ(Tell(&state_), 7);
  EXPECT_EQ(ReadByte(&state_), 7);
  // Past the end is a valid position; only the reads there fall short.
  EXPECT_EQ(SeekBy(&state_, 100), 108);
  EXPECT_EQ(state_.result, 0);
  ReadByte(&state_);
  EXPECT_EQ(state_.result, ERR_READ);
  // The read at 108 moved nothing, so the target would be 108 - 1000 = -892.
  EXPECT_EQ(SeekBy(&state_, -1000), -1);  // before the start
  // Tell counts as a seek, and so does the one refused just above.
  EXPECT_EQ(testhost::CallsOf(*file_).seeks, 5);  // nothing buffered: one platform seek each
  state_.file = -1;                               // no such file
  EXPECT_EQ(SeekTo(&state_, 0), -1);
}

TEST_F(ByteIo, TestedSeeksStoreSeekErrorOrClearTheResult) {
  // Just the first platform seek fails, so the same call made twice shows both outcomes.
  Open({0, 1, 2, 3}, {.failSeekAt = 1});
  state_.result = ERR_READ;
  SeekToTested(&state_, 2);
  EXPECT_EQ(state_.result, ERR_SEEK);
  SeekToTested(&state_, 2);  // a tested seek overwrites even an earlier failure
  EXPECT_EQ(state_.result, 0);
  EXPECT_EQ(ReadByte(&state_), 2);
}

}  // namespace
}  // namespace zerov::test
