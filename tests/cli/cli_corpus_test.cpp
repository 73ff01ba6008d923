// The tool over every valid corpus file: `zerov open` succeeds exactly when the
// host's read through the driver does, and the PNG it writes holds the canvas
// that read delivered (the read itself is checked against giflib elsewhere).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.h"
#include "driver.h"
#include "entry/entry.h"
#include "png_fixture.h"
#include "support/corpus.h"

namespace zerov::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> ValidFiles() {
  std::vector<std::string> files = CorpusFiles({"valid"});
  for (std::string& file : files) file = CorpusDir() + "/" + file;
  return files;
}

driver::ReadOutcome HostRead(const std::string& path) {
  std::string error;
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
  EXPECT_TRUE(file) << error;
  if (!file) return {};
  driver::Document doc(&ENTRYPOINT1);
  return driver::ReadGif(doc, *file);
}

// The PNG's pixels as the canvas holds them: indices for a palette PNG (its
// palette a prefix of the canvas palette), RGB triples otherwise.
::testing::AssertionResult PngHoldsCanvas(const PngContents& png, const driver::Canvas& canvas) {
  if (png.width != canvas.width || png.height != canvas.height)
    return ::testing::AssertionFailure() << "size " << png.width << "x" << png.height;
  if (canvas.mode == MODE_RGB) {
    if (png.samples != canvas.pixels) return ::testing::AssertionFailure() << "RGB samples differ";
    return ::testing::AssertionSuccess();
  }
  if (png.samples != canvas.pixels) return ::testing::AssertionFailure() << "indices differ";
  for (size_t i = 0; i < png.palette.size(); ++i)
    for (int c = 0; c < 3; ++c)
      if (png.palette[i][c] != canvas.palette[c][i])
        return ::testing::AssertionFailure() << "palette entry " << i;
  return ::testing::AssertionSuccess();
}

TEST(ToolOverCorpus, OpenWritesTheCanvasTheHostReads) {
  const std::vector<std::string> files = ValidFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir() << " (set ZEROV_CORPUS)";
  ScratchDir dir;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const driver::ReadOutcome host = HostRead(path);
    const ToolRun info = RunTool({"info", path});
    const ToolRun open = RunTool({"open", path, dir / "out.png"});
    if (host.result != 0) {
      // Refused on purpose (canvases and image edges past the host's 16-bit limits).
      EXPECT_NE(open.status, 0);
      EXPECT_NE(info.status, 0);
      EXPECT_FALSE(Exists(dir / "out.png"));
      continue;
    }
    ASSERT_EQ(info.status, 0) << info.err;
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_TRUE(PngHoldsCanvas(ReadPngContents(dir / "out.png"), host.canvas));
    fs::remove(dir / "out.png");
  }
}

}  // namespace
}  // namespace zerov::test
