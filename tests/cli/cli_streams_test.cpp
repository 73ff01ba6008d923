// The tool started as a shell, nohup or a limited account may start it:
// standard descriptors closed or failing, signals its parent left ignored,
// too few processes for its threads. It must write no message into an
// output, report output it lost, keep an inherited ignore, and fall back to
// fewer threads rather than end, leaving nothing behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "png_fixture.h"

namespace zerov::test {
namespace {

std::string TextOf(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// ------------------------------------------------------------------ closed and failing streams

TEST(StreamsTest, ClosedStandardDescriptorsTakeNoMessageIntoAnOutput) {
  // The second input is a FIFO that gets its junk only once the first
  // job's temporary file is open: that input's failure is reported while
  // the GIF is being written, into whatever descriptor 2 is then.
  struct Case {
    const char* name;
    bool stdinClosed, stdoutClosed;
  };
  const Case cases[] = {{"standard error closed", false, false}, {"all three closed", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    constexpr int kSide = 4096;
    std::vector<uint16_t> samples(size_t{kSide} * kSide);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>((i * 7 + i / 3) % 251);
    WritePngFixture(dir / "big.png", MakePng(PNG_COLOR_TYPE_GRAY, 8, kSide, kSide, std::move(samples)));
    ASSERT_EQ(mkfifo((dir / "late.png").c_str(), 0600), 0);
    ToolSetup setup;
    setup.stdinClosed = c.stdinClosed;
    setup.stdoutClosed = c.stdoutClosed;
    setup.stderrClosed = true;
    ToolProcess tool({"save", "-j2", dir / "big.png", dir / "late.png", "-o", dir.path()}, setup);
    ASSERT_TRUE(tool.WaitUntil([&] { return !Others(dir, {"big.png", "late.png"}).empty(); }))
        << "no temporary file appeared";
    int fifo = -1;  // opened once the tool reads it
    ASSERT_TRUE(tool.WaitUntil([&] {
      fifo = open((dir / "late.png").c_str(), O_WRONLY | O_NONBLOCK);
      return fifo >= 0;
    }));
    ASSERT_EQ(write(fifo, "no PNG", 6), 6);
    close(fifo);
    const ToolRun run = tool.Wait();
    EXPECT_EQ(run.status, kFailed);
    EXPECT_FALSE(Contains(TextOf(dir / "big.gif"), "zerov:"));
    if (HaveGifOracle()) {
      const GifContents gif = DecodeGifWithOracle(dir / "big.gif");
      EXPECT_TRUE(gif.ok && gif.width == kSide && gif.height == kSide) << gif.error;
    }
    EXPECT_EQ(Others(dir, {"big.png", "late.png", "big.gif"}), std::vector<std::string>{});
  }
}

TEST(StreamsTest, PrintingCommandsReportOutputTheyCouldNotWrite) {
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  WritePngFixture(dir / "in.png", MakePng(PNG_COLOR_TYPE_GRAY, 8, 9, 4, std::vector<uint16_t>(36, 7)));
  const bool haveFull = MakeDevice(dir / "full", 1, 7);
  const std::vector<std::vector<std::string>> commands = {
      {"info", dir / "in.gif"}, {"estimate", dir / "in.png"}, {"modules"}, {"about"}, {"--version"},
      {"--help"},
  };
  struct Output {
    const char* name;
    const char* cause;
  };
  const Output outputs[] = {
      {"closed", "Bad file descriptor"}, {"full", "No space left on device"}, {"readerGone", "Broken pipe"}};
  for (const auto& args : commands) {
    for (const auto& output : outputs) {
      SCOPED_TRACE(args[0] + std::string(" with standard output ") + output.name);
      ToolSetup setup;
      const std::string kind = output.name;
      if (kind == "full" && !haveFull) continue;  // this process may not make device nodes
      setup.stdoutClosed = kind == "closed";
      setup.stdoutFile = kind == "full" ? dir / "full" : "";
      setup.stdoutReaderGone = kind == "readerGone";
      const ToolRun run = RunTool(args, setup);
      EXPECT_EQ(run.killedBy, 0);
      EXPECT_EQ(run.status, kFailed) << run.err;
      const std::string said = std::string("zerov: write error on standard output (") + output.cause + ")\n";
      EXPECT_TRUE(Contains(run.err, said)) << run.err;
    }
  }
  if (!haveFull) GTEST_SKIP() << "full device rows skipped: this process may not make device nodes";
}

TEST(StreamsTest, NamesWithControlBytesAreQuotedInMessages) {
  struct Case {
    const char* name;   // of an input that is no GIF, in folder DIR
    const char* shown;  // the whole path quoted
  };
  const Case cases[] = {
      {"plain name.gif", "DIR/plain name.gif"},
      {"\xc3\xa9t\xc3\xa9.gif", "DIR/\xc3\xa9t\xc3\xa9.gif"},  // UTF-8 stands as it is
      {"red\033[31m.gif", "'DIR/red'$'\\033''[31m.gif'"},
      {"two\nlines.gif", "'DIR/two'$'\\n''lines.gif'"},
      {"it's\177.gif", "'DIR/it'\\''s'$'\\177''.gif'"},
      {"\xff\xfe\xc2\x9b.gif", "'DIR/'$'\\377\\376\\302\\233''.gif'"},  // no UTF-8; a C1 control
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ScratchDir dir;
    WriteBytes(dir / c.name, {'n', 'o'});
    std::string shown = c.shown;
    shown.replace(shown.find("DIR"), 3, dir.path());
    const std::vector<std::vector<std::string>> runs = {{"open", dir / c.name, dir / "out.png"},
                                                        {"info", dir / c.name}};
    for (const auto& args : runs) {
      const ToolRun run = RunTool(args);
      EXPECT_EQ(run.err, "zerov: " + shown + ": not a GIF file\n") << args[0];
    }
  }
  // A control byte that reaches a message unquoted (here in a mistyped
  // option) is written as its escape.
  const ToolRun run = RunTool({"--\033[2J"});
  EXPECT_EQ(run.status, kUsage);
  EXPECT_TRUE(Contains(run.err, "--\\033[2J")) << run.err;
  EXPECT_FALSE(Contains(run.err, "\033")) << run.err;
}

// ------------------------------------------------------------------ signals

TEST(StreamsTest, ASignalIgnoredWhenTheToolStartsStaysIgnored) {
  // nohup ignores SIGHUP, a shell without job control SIGINT for `cmd &`.
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    WriteBytes(dir / "in.gif", RgbCanvasBomb(4096, 4096));
    ToolSetup setup;
    setup.ignoredSignals = {signal};
    ToolProcess tool({"open", dir / "in.gif", dir / "out.png"}, setup);
    ASSERT_TRUE(tool.WaitUntil([&] { return !Others(dir, {"in.gif"}).empty(); }))
        << "no temporary file appeared";
    tool.Signal(signal);
    const ToolRun run = tool.Wait();
    EXPECT_EQ(run.status, 0) << run.err;
    const PngContents png = ReadPngContents(dir / "out.png");
    EXPECT_TRUE(png.ok && png.width == 4096);
    EXPECT_EQ(Others(dir, {"in.gif", "out.png"}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zerov::test
