// The test host's file faults, seen through the module's own platform calls
// (read/write/lseek natively, _lread/_lwrite/_llseek on Windows): each fault
// fires at exactly the N-th call and only on its reference.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "driver.h"
#include "platform/platform.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using testhost::FileFaults;
using driver::FileRef;

// Fills the bytes with 0, 1, 2 and so on, so a byte's value tells its offset. Past 256 bytes the
// values wrap to 0 and offsets stop being unique; the sizes used here stay below that.
std::vector<uint8_t> Ramp(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

enum class Op { kRead, kWrite, kSeek };

struct FaultCase {
  Op op;
  int at;  // 1-based call that misbehaves; 0 none
};

class FileFaultAtN : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FileFaultAtN, FiresAtTheNthCallOnly) {
  const FaultCase& c = GetParam();
  const std::vector<uint8_t> original = Ramp(64);
  auto file = FileRef::FromBytes(original.data(), original.size());
  ASSERT_NE(file, nullptr);
  FileFaults faults;
  // Just the field that matches the operation is set. The other two keep their defaults, and their
  // counters are expected to stay at 0.
  if (c.op == Op::kRead) faults.shortReadAt = c.at;
  if (c.op == Op::kWrite) faults.shortWriteAt = c.at;
  if (c.op == Op::kSeek) faults.failSeekAt = c.at;
  testhost::SetFaults(*file, faults);

  // Follows the bytes really transferred, not the bytes asked for, so the call after a short one
  // is checked against the right offset.
  int32_t position = 0;
  for (int call = 1; call <= 5; ++call) {
    SCOPED_TRACE(call);
    const bool faulty = call == c.at;
    // The filler 0xEE is no value the ramp holds in its 64 bytes, so a byte the read reported but
    // did not store would show.
    uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    switch (c.op) {
      case Op::kRead: {
        const int32_t got = PlatformRead(file->ref(), bytes, 4);
        // A short read gives one byte less than asked. With the fault at call 3 the reads start at
        // 0, 4, 8, 11 and 15: the third delivers 8, 9 and 10, and the fourth goes on at 11.
        ASSERT_EQ(got, faulty ? 3 : 4);
        for (int i = 0; i < got; ++i) EXPECT_EQ(bytes[i], original[position + i]);
        position += got;
        break;
      }
      case Op::kWrite: {
        const uint8_t values[4] = {0xA0, 0xA1, 0xA2, 0xA3};
        const int32_t wrote = PlatformWrite(file->ref(), values, 4);
        ASSERT_EQ(wrote, faulty ? 3 : 4);
        position += wrote;
        break;
      }
      case Op::kSeek:
        // The targets 10 to 50 are absolute, so a failed seek has no effect on what the next one
        // must return.
        EXPECT_EQ(PlatformSeek(file->ref(), call * 10, SEEK_FROM_START), faulty ? -1 : call * 10);
        break;
    }
  }
  // Taken before the seek further down, which would otherwise spoil the expected count of 0 seeks.
  // The faulty call counts like the others, hence 5.
  const testhost::FileCalls calls = testhost::CallsOf(*file);
  EXPECT_EQ(calls.reads, c.op == Op::kRead ? 5 : 0);
  EXPECT_EQ(calls.writes, c.op == Op::kWrite ? 5 : 0);
  EXPECT_EQ(calls.seeks, c.op == Op::kSeek ? 5 : 0);
  if (c.op == Op::kWrite) {
    // The short write left its last byte out; the file holds 19 or 20
    // written bytes, then the original rest.
    const std::vector<uint8_t> contents = file->Contents();
    ASSERT_EQ(contents.size(), original.size());
    // A seek by 0 from the current place reports the position without moving it. Both write cases
    // contain one short write, so it is 4 * 4 + 3 = 19.
    EXPECT_EQ(PlatformSeek(file->ref(), 0, SEEK_FROM_CURRENT), position);
    EXPECT_EQ(contents[position], original[position]);
    // When the last call is the short one it stops after 0xA2; when the first is, the last call is
    // whole and ends with 0xA3.
    EXPECT_EQ(contents[position - 1], c.at == 5 ? 0xA2 : 0xA3);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FileFaultAtN,
                         ::testing::Values(FaultCase{Op::kRead, 0}, FaultCase{Op::kRead, 1},
                                           FaultCase{Op::kRead, 3}, FaultCase{Op::kWrite, 1},
                                           FaultCase{Op::kWrite, 5}, FaultCase{Op::kSeek, 2},
                                           FaultCase{Op::kSeek, 0}));

TEST(FileFaults, AShortOneByteReadTransfersNothing) {
  const uint8_t data[2] = {1, 2};
  auto file = FileRef::FromBytes(data, 2);
  // One byte less than one is none, so the second call returns 0, just as at the end of a file. It
  // must not move the position: the third call still delivers the 2.
  testhost::SetFaults(*file, {.shortReadAt = 2});
  uint8_t byte = 0;
  EXPECT_EQ(PlatformRead(file->ref(), &byte, 1), 1);
  EXPECT_EQ(PlatformRead(file->ref(), &byte, 1), 0);
  EXPECT_EQ(PlatformRead(file->ref(), &byte, 1), 1);
  EXPECT_EQ(byte, 2);
}

TEST(FileFaults, ARefusingReferenceWritesNothing) {
  const std::vector<uint8_t> original = Ramp(8);
  auto file = FileRef::FromBytes(original.data(), original.size());
  testhost::SetFaults(*file, {.refuseWrites = true});
  const uint8_t values[3] = {9, 9, 9};
  // Either 0 or a negative result passes as a refusal.
  for (int i = 0; i < 3; ++i) EXPECT_LT(PlatformWrite(file->ref(), values, 3), 1);
  EXPECT_EQ(file->Contents(), original);
  EXPECT_EQ(testhost::CallsOf(*file).writes, 3);
  // Taking the fault away makes writes go through again.
  testhost::SetFaults(*file, {});
  EXPECT_EQ(PlatformWrite(file->ref(), values, 3), 3);
  // The first byte changed from 0 to 9, which also shows that the refused writes left the position
  // at the start.
  EXPECT_EQ(file->Contents()[0], 9);
}

TEST(FileFaults, FaultsStayOnTheirReferenceAndContentsMovesNothing) {
  const std::vector<uint8_t> bytes = Ramp(16);
  auto faulty = FileRef::FromBytes(bytes.data(), bytes.size());
  auto clean = FileRef::FromBytes(bytes.data(), bytes.size());
  testhost::SetFaults(*faulty, {.shortReadAt = 1, .failSeekAt = 1});
  uint8_t buffer[4];
  EXPECT_EQ(PlatformRead(clean->ref(), buffer, 4), 4);
  // Four bytes read plus two skipped gives 6. The same answer after Contents proves that taking
  // the contents left the position alone.
  EXPECT_EQ(PlatformSeek(clean->ref(), 2, SEEK_FROM_CURRENT), 6);
  EXPECT_EQ(clean->Contents(), bytes);
  EXPECT_EQ(PlatformSeek(clean->ref(), 0, SEEK_FROM_CURRENT), 6);
  EXPECT_EQ(PlatformRead(faulty->ref(), buffer, 4), 3);
  EXPECT_EQ(PlatformSeek(faulty->ref(), 0, SEEK_FROM_START), -1);
  EXPECT_EQ(testhost::CallsOf(*clean).reads, 1);
  // These are the two seeks made above; Contents adds none to the count.
  EXPECT_EQ(testhost::CallsOf(*clean).seeks, 2);
}
TEST(FileFaults, CountsStayExactWithSeveralThreads) {
  // The registry is the driver's one shared structure; documents on other
  // threads must neither see nor disturb each other's counts.
  constexpr int kThreads = 4;
  constexpr int kReads = 200;
  const std::vector<uint8_t> bytes = Ramp(kReads);
  std::vector<std::unique_ptr<FileRef>> files;
  for (int t = 0; t < kThreads; ++t) {
    files.push_back(FileRef::FromBytes(bytes.data(), bytes.size()));
    // Each thread gets its own failing call, 50 to 53, so a count leaking from one reference to
    // another would make a fault fire at the wrong n.
    testhost::SetFaults(*files.back(), {.shortReadAt = 50 + t});
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 1; n <= kReads; ++n) {
        uint8_t two[2];
        // Rewinding keeps two bytes available to every read. Without it the 200 bytes would run
        // out after about 100 reads and the later ones would come back short without a fault.
        PlatformSeek(files[t]->ref(), 0, SEEK_FROM_START);
        const int32_t got = PlatformRead(files[t]->ref(), two, 2);
        if (got != (n == 50 + t ? 1 : 2)) ++wrong;
      }
    });
  }
  // The threads use the files and the counter by reference, so they must all have ended before the
  // results are read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (auto& file : files) {
    EXPECT_EQ(testhost::CallsOf(*file).reads, kReads);
    EXPECT_EQ(testhost::CallsOf(*file).seeks, kReads);
  }
}
}  // namespace
}  // namespace zerov::test
