// The tool as a process: what it writes does not depend on how many jobs
// share its threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"

namespace zerov::test {
namespace {

// Eight copies of one GIF whose PNG is deflated in strips, converted one
// job at a time and eight at once: with eight jobs, most find the deflate
// threads taken by another and deflate on their own thread. Every file must
// be the same bytes.
TEST(ProcessTest, PngBytesDoNotDependOnTheJobs) {
  ScratchDir dir;
  // An RGB canvas of 3 MiB of image data: 48 strips.
  const std::vector<uint8_t> gif = RgbCanvasBomb(1024, 1024);
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back("in" + std::to_string(i));
    WriteBytes(dir / (names.back() + ".gif"), gif);
  }
  std::vector<uint8_t> expected;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    const std::string out = dir / (std::string("j") + jobs);
    std::vector<std::string> args = {"open", "-j", jobs, "-o", out};
    for (const auto& name : names) args.push_back(dir / (name + ".gif"));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& name : names) {
      const std::vector<uint8_t> png = ReadBytes(out + "/" + name + ".png");
      ASSERT_FALSE(png.empty()) << name;
      if (expected.empty()) expected = png;
      EXPECT_TRUE(png == expected) << name << ".png: " << png.size() << " bytes, the first "
                                   << expected.size();
    }
  }
}

}  // namespace
}  // namespace zerov::test
