// The tool on a GIF longer than the module's 32-bit file positions reach:
// a sparse file (no disk space) in the test's own folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "support/gif_builder.h"
#include "support/large_file.h"

namespace zerov::test {
namespace {

TEST(LargeFileTest, OpenAndInfoSayFileTooLarge) {
  GifBuilder head;
  ImageSpec image;
  image.width = 2;
  image.height = 2;
  image.pixels = {0, 1, 2, 3};
  head.Header().Screen({2, 2, {{0, 0, 0}, {9, 9, 9}, {90, 90, 90}, {255, 255, 255}}, 8, 0, 0}).Image(image);
  GifBuilder tail;
  tail.Image(image).Trailer();
  ScratchDir dir;
  const std::string gif = dir / "large.gif";
  ASSERT_TRUE(WriteSparseFile(gif, head.bytes(), (int64_t{1} << 31) + 10, tail.bytes()));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"open", gif, dir / "out.png"}, std::vector<std::string>{"info", gif}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0], "zerov: " + gif + ": file too large");
  }
  EXPECT_FALSE(Exists(dir / "out.png"));
}

}  // namespace
}  // namespace zerov::test
