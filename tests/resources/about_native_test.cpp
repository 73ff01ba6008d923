// The about path of the native build: ENTRYPOINT1 with SEL_ABOUT hands the
// module's about texts to the support library (SupportShowAbout), which
// shows them through the host's sink or on standard output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "resources/zerov_resources.h"
#include "support/support.h"

namespace zerov {
namespace {

std::vector<std::vector<std::string>> gShown;  // one entry per time the box was shown
int gAllocations = 0;

void ZV_CDECL CaptureAbout(const char* const* lines, int count) {
  gShown.emplace_back(lines, lines + count);
}

Handle ZV_CDECL CountingAlloc(int32_t size) {
  ++gAllocations;
  void** handle = new void*;
  *handle = ::operator new(static_cast<size_t>(size));
  return handle;
}

void ZV_CDECL FreeNothing(Handle) {}

std::vector<std::string> ExpectedLines() {
  std::vector<std::string> lines;
  for (const resources::AboutLine& line : resources::kAboutLines) lines.emplace_back(line.text);
  return lines;
}

class AboutNative : public ::testing::Test {
 protected:
  void SetUp() override {
    gShown.clear();
    gAllocations = 0;
    std::memset(&block_, 0, sizeof block_);
    block_.windowInfo = &window_;
    block_.allocHandle = CountingAlloc;
    block_.freeHandle = FreeNothing;
    SupportSetAboutSink(CaptureAbout);
  }
  void TearDown() override {
    SupportSetAboutSink(nullptr);
    if (slot_ != 0) {
      Handle handle = reinterpret_cast<Handle>(slot_);
      ::operator delete(*handle);
      delete handle;
    }
  }

  HostBlock block_;
  WindowInfo window_{0x1234};
  intptr_t slot_ = 0;
};

// With no state block yet, the box is shown and nothing else happens: no
// allocation, the slot stays empty, the result keeps what the host put there.
TEST_F(AboutNative, EmptySlotShowsTextsAndTouchesNothing) {
  int16_t result = 0x5A5A;
  ENTRYPOINT1(SEL_ABOUT, &block_, &slot_, &result);
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0], ExpectedLines());
  EXPECT_EQ(gAllocations, 0);
  EXPECT_EQ(slot_, 0);
  EXPECT_EQ(result, 0x5A5A);
}

// With a state block, about goes through dispatch and reports success.
TEST_F(AboutNative, WithStateBlockGoesThroughDispatch) {
  int16_t result = 0x5A5A;
  ENTRYPOINT1(SEL_OPTIONS_CONTINUE, &block_, &slot_, &result);  // creates the block, does nothing else
  ASSERT_NE(slot_, 0);
  ASSERT_EQ(gAllocations, 1);
  ASSERT_TRUE(gShown.empty());
  result = 0x5A5A;
  ENTRYPOINT1(SEL_ABOUT, &block_, &slot_, &result);
  EXPECT_EQ(result, RESULT_OK);
  ASSERT_EQ(gShown.size(), 1u);
  EXPECT_EQ(gShown[0], ExpectedLines());
  EXPECT_EQ(gAllocations, 1);
}

TEST_F(AboutNative, NullWindowInfoStillShowsTheBox) {
  block_.windowInfo = nullptr;
  int16_t result = 0x5A5A;
  ENTRYPOINT1(SEL_ABOUT, &block_, &slot_, &result);
  EXPECT_EQ(gShown.size(), 1u);
  EXPECT_EQ(result, 0x5A5A);
}

// Without a sink the lines go to standard output, one per line.
TEST_F(AboutNative, WithoutSinkPrintsLines) {
  SupportSetAboutSink(nullptr);
  int16_t result = 0x5A5A;
  ::testing::internal::CaptureStdout();
  ENTRYPOINT1(SEL_ABOUT, &block_, &slot_, &result);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  std::string expected;
  for (const std::string& line : ExpectedLines()) expected += line + "\n";
  EXPECT_EQ(printed, expected);
  EXPECT_TRUE(gShown.empty());
}

}  // namespace
}  // namespace zerov
