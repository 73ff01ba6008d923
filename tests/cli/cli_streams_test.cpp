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

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "png_fixture.h"

namespace zerov::test {
namespace {

constexpr bool kQuantizer = ZEROV_HAVE_QUANTIZER;

std::string TextOf(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// An RGB PNG with a few thousand colours, which the quantizer reduces.
PngFixture RgbPng(int width, int height) {
  std::vector<uint16_t> samples;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      samples.push_back(static_cast<uint16_t>(x * 255 / width));
      samples.push_back(static_cast<uint16_t>(y * 255 / height));
      samples.push_back(static_cast<uint16_t>((x * 7 + y * 13) % 256));
    }
  }
  return MakePng(PNG_COLOR_TYPE_RGB, 8, width, height, samples);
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
  // The names info and estimate print on standard output are quoted too.
  ScratchDir dir;
  WriteBytes(dir / "ok\033.gif", SimpleGif(6, 4, Pattern(24, 4)));
  WritePngFixture(dir / "ok\033.png", MakePng(PNG_COLOR_TYPE_GRAY, 8, 2, 2, {1, 2, 3, 4}));
  const ToolRun info = RunTool({"info", dir / "ok\033.gif"});
  EXPECT_EQ(info.out.rfind("'" + dir.path() + "/ok'$'\\033''.gif':\n", 0), 0u) << info.out;
  const ToolRun estimate = RunTool({"estimate", dir / "ok\033.png"});
  EXPECT_EQ(estimate.out.rfind("'" + dir.path() + "/ok'$'\\033''.png': ", 0), 0u) << estimate.out;

  // A control byte that reaches a message unquoted (here in a mistyped
  // option) is written as its escape.
  const ToolRun run = RunTool({"--\033[2J"});
  EXPECT_EQ(run.status, kUsage);
  EXPECT_TRUE(Contains(run.err, "--\\033[2J")) << run.err;
  EXPECT_FALSE(Contains(run.err, "\033")) << run.err;
}

// ------------------------------------------------------------------ signals and threads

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

TEST(StreamsTest, ThreadsThatCannotStartLeaveTheWorkToFewer) {
  // An account's process limit counts threads: at 1 the tool may start
  // none, at 3 two of the eight jobs' threads. The limit binds only a user
  // other than root, one with no processes of its own.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user";
  const int user = 50000 + static_cast<int>(getpid() % 10000);
  // LeakSanitizer's check at exit needs a thread of its own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string sanitizer =
      "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  for (int limit : {1, 3}) {
    SCOPED_TRACE("RLIMIT_NPROC " + std::to_string(limit));
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // Each canvas is large enough for its PNG to be deflated on helper threads.
    const std::vector<std::string> inputs = {"a.gif", "b.gif", "c.gif"};
    for (const auto& name : inputs) WriteBytes(dir / name, RgbCanvasBomb(1024, 1024));
    WritePngFixture(dir / "rgb.png", RgbPng(300, 200));
    ToolSetup setup;
    setup.processLimit = limit;
    setup.uid = setup.gid = user;
    setup.env = {sanitizer};
    const ToolRun open =
        RunTool({"open", "-j8", dir / "a.gif", dir / "b.gif", dir / "c.gif", "-o", dir.path()}, setup);
    EXPECT_EQ(open.killedBy, 0);
    EXPECT_EQ(open.status, 0) << open.err;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      const PngContents png = ReadPngContents(dir / name);
      EXPECT_TRUE(png.ok && png.width == 1024 && png.height == 1024) << name;
    }
    std::vector<std::string> expected = {"a.gif", "b.gif", "c.gif", "rgb.png", "a.png", "b.png", "c.png"};
    if (kQuantizer) {
      const ToolRun save = RunTool({"save", dir / "rgb.png", dir / "rgb.gif"}, setup);
      EXPECT_EQ(save.killedBy, 0);
      EXPECT_EQ(save.status, 0) << save.err;
      EXPECT_FALSE(Contains(save.err, "libgomp")) << save.err;
      if (HaveGifOracle()) {
        EXPECT_TRUE(DecodeGifWithOracle(dir / "rgb.gif").ok);
      }
      expected.push_back("rgb.gif");
    }
    EXPECT_EQ(Others(dir, expected), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zerov::test
