// The tool cancelled at every cancel poll of an open and of a save (the
// ZEROV_TEST_CANCEL_AFTER hook): each run exits with 130, leaves the output
// that was there before byte for byte, and leaves no other file behind; the
// first poll count that no longer cancels converts the file whole.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "cli_harness.h"
#include "png_fixture.h"
#include "support/gif_builder.h"

namespace zerov::test {
namespace {

constexpr int kCancelled = 130;
const std::vector<uint8_t> kOld = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};

std::vector<uint8_t> InterlacedGif() {
  return BuildGif(ScreenOf(7, 12, 4, 0, 1), {ImageAt(1, 1, 6, 10).Striped(4, 3, 5).Interlaced()});
}

struct Command {
  const char* verb;
  const char* input;
  const char* output;
};

class CancelSweep : public testing::TestWithParam<Command> {};

TEST_P(CancelSweep, EveryPollLeavesTheOldOutputAlone) {
  const Command& c = GetParam();
  ScratchDir dir;
  WriteBytes(dir / "in.gif", InterlacedGif());
  PngFixture png;
  png.colorType = PNG_COLOR_TYPE_GRAY;
  png.width = 9;
  png.height = 14;
  for (int i = 0; i < 9 * 14; ++i) png.samples.push_back(static_cast<uint16_t>(i * 2 % 256));
  WritePngFixture(dir / "in.png", png);
  const std::string output = dir / c.output;
  int polls = 0;
  for (;; ++polls) {
    ASSERT_LT(polls, 200) << "the tool never finished";
    WriteBytes(output, kOld);
    const ToolRun run = RunTool({c.verb, dir / c.input, output},
                                {"ZEROV_TEST_CANCEL_AFTER=" + std::to_string(polls)});
    const std::vector<std::string> entries = dir.Entries();
    EXPECT_EQ(entries, (std::vector<std::string>{"in.gif", "in.png", c.output})) << "after " << polls << " polls";
    if (run.status == 0) break;
    ASSERT_EQ(run.status, kCancelled) << "after " << polls << " polls: " << run.err;
    ASSERT_EQ(ReadBytes(output), kOld) << "after " << polls << " polls";
  }
  // An open polls at least once per interlaced row, a save once per row.
  EXPECT_GE(polls, 10);
  EXPECT_NE(ReadBytes(output), kOld);
}

INSTANTIATE_TEST_SUITE_P(Commands, CancelSweep,
                         testing::Values(Command{"open", "in.gif", "out.png"}, Command{"save", "in.png", "out.gif"}),
                         [](const testing::TestParamInfo<Command>& info) { return std::string(info.param.verb); });

}  // namespace
}  // namespace zerov::test
