// File references as the host hands them to the module: real files opened
// and refused, the host's own reads beside the module's position, the abort
// flag, and the system's reason when writes fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "driver.h"
#include "platform/platform.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using driver::FileRef;

std::vector<uint8_t> Ramp(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

TEST(FileRefTest, OpenReadsAndWritesRealFiles) {
  std::string error;
  EXPECT_EQ(FileRef::Open("/nonexistent/zerov/none.gif", FileRef::Mode::kRead, &error), nullptr);
  EXPECT_FALSE(error.empty());
  const std::string path = ::testing::TempDir() + "zerov_file_ref_test.bin";
  {
    auto out = FileRef::Open(path, FileRef::Mode::kWrite, &error);
    ASSERT_NE(out, nullptr) << error;
    const uint8_t values[3] = {7, 8, 9};
    EXPECT_EQ(PlatformWrite(out->ref(), values, 3), 3);
  }
  auto in = FileRef::Open(path, FileRef::Mode::kRead, &error);
  ASSERT_NE(in, nullptr) << error;
  EXPECT_EQ(in->Contents(), (std::vector<uint8_t>{7, 8, 9}));
  const uint8_t more = 1;
  EXPECT_LT(PlatformWrite(in->ref(), &more, 1), 1);  // opened for reading only
  std::remove(path.c_str());
}
TEST(FileRefTest, ReadAtReadsWithoutMovingOrCounting) {
  const std::vector<uint8_t> bytes = Ramp(100);
  auto file = FileRef::FromBytes(bytes.data(), bytes.size());
  ASSERT_EQ(PlatformSeek(file->ref(), 7, SEEK_FROM_START), 7);
  EXPECT_EQ(file->Size(), 100);
  struct Case {
    int64_t offset, count, got;
  };
  for (const Case c : {Case{0, 10, 10}, Case{95, 10, 5}, Case{100, 4, 0}, Case{250, 4, 0}}) {
    SCOPED_TRACE(c.offset);
    std::vector<uint8_t> dest(static_cast<size_t>(c.count), 0xEE);
    ASSERT_EQ(file->ReadAt(c.offset, dest.data(), c.count), c.got);
    for (int64_t i = 0; i < c.got; ++i) EXPECT_EQ(dest[i], bytes[c.offset + i]);
  }
  EXPECT_EQ(testhost::CallsOf(*file).seeks, 1);
  EXPECT_EQ(testhost::CallsOf(*file).reads, 0);
  EXPECT_EQ(PlatformSeek(file->ref(), 0, SEEK_FROM_CURRENT), 7);
}
// Up to ten seconds for `done` to come true: the abort watch looks at its
// flags every few milliseconds.
bool Eventually(const std::function<bool()>& done) {
  for (int waited = 0; waited < 10000; ++waited) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

#if !defined(_WIN32)
// The watch needs a descriptor of the host's own; a process with none to
// spare must hear so, not run on with an interrupt that cannot stop the
// module's file calls.
TEST(FileRefTest, AnAbortFlagWithoutADescriptorToSpareIsRefused) {
  const std::vector<uint8_t> bytes = Ramp(16);
  auto file = FileRef::FromBytes(bytes.data(), bytes.size());
  ASSERT_NE(file, nullptr);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(file->ref()) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;  // every number left below the limit taken
  for (int fd; (fd = dup(0)) >= 0;) fillers.push_back(fd);
  std::atomic<bool> abort{false};
  std::string error;
  const bool watched = file->setAbortFlag(&abort, &error);
  for (int fd : fillers) close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_FALSE(watched);
  EXPECT_EQ(error, "Too many open files");
  // With a descriptor to spare the same reference is watched.
  EXPECT_TRUE(file->setAbortFlag(&abort, &error));
  abort = true;
  EXPECT_TRUE(Eventually([&] { return file->aborted(); }));
  abort = false;
}
#endif

TEST(FileRefTest, TheAbortFlagFailsEveryOperationWhileItIsSet) {
#if defined(_WIN32)
  GTEST_SKIP() << "a Windows handle cannot be taken from the module (FileRef::setAbortFlag)";
#endif
  const std::vector<uint8_t> bytes = Ramp(16);
  auto file = FileRef::FromBytes(bytes.data(), bytes.size());
  std::atomic<bool> abort{false};
  file->setAbortFlag(&abort);
  uint8_t buffer[4];
  EXPECT_EQ(PlatformRead(file->ref(), buffer, 4), 4);
  EXPECT_FALSE(file->aborted());
  abort = true;
  ASSERT_TRUE(Eventually([&] { return file->aborted(); }));
  EXPECT_LT(PlatformRead(file->ref(), buffer, 4), 1);
  EXPECT_LT(PlatformWrite(file->ref(), buffer, 4), 1);
  EXPECT_EQ(PlatformSeek(file->ref(), 0, SEEK_FROM_START), -1);
  EXPECT_TRUE(file->aborted());
  EXPECT_EQ(file->Contents(), bytes);  // the host's own reads still work
  abort = false;
  // The file comes back where the module left it.
  EXPECT_TRUE(Eventually([&] { return PlatformSeek(file->ref(), 0, SEEK_FROM_CURRENT) == 4; }));
  EXPECT_EQ(PlatformSeek(file->ref(), 0, SEEK_FROM_START), 0);
  EXPECT_TRUE(file->aborted());  // it stays known that the module was stopped
}

TEST(FileRefTest, WhyWritesFailGivesTheSystemsReasonAndLeavesTheFile) {
  const std::string path = ::testing::TempDir() + "zerov_file_ref_reason.bin";
  std::string error;
  {
    auto out = FileRef::Open(path, FileRef::Mode::kWrite, &error);
    ASSERT_NE(out, nullptr) << error;
    const uint8_t values[3] = {7, 8, 9};
    ASSERT_EQ(PlatformWrite(out->ref(), values, 3), 3);
    EXPECT_EQ(out->WhyWritesFail(), "");
    EXPECT_EQ(out->Contents(), (std::vector<uint8_t>{7, 8, 9}));  // the probe was taken back
    EXPECT_EQ(PlatformSeek(out->ref(), 0, SEEK_FROM_CURRENT), 3);
  }
  auto in = FileRef::Open(path, FileRef::Mode::kRead, &error);
  ASSERT_NE(in, nullptr) << error;
  const uint8_t byte = 1;
  EXPECT_LT(PlatformWrite(in->ref(), &byte, 1), 1);  // opened for reading only
  EXPECT_FALSE(in->WhyWritesFail().empty());
  EXPECT_EQ(in->Contents(), (std::vector<uint8_t>{7, 8, 9}));
  in.reset();
  std::remove(path.c_str());
}

TEST(FileRefTest, OpenForReadingRefusesAFolder) {
  std::string error;
  const std::string folder = ::testing::TempDir();
  EXPECT_EQ(FileRef::Open(folder, FileRef::Mode::kRead, &error), nullptr);
  EXPECT_NE(error.find("it is a folder"), std::string::npos) << error;
}
}  // namespace
}  // namespace zerov::test
