// The habits of command-line image tools that zerov keeps: "-" for standard
// input and output, -q and -v, help for one command, and a bash completion
// that offers what each command takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "png_fixture.h"
#include "support/gif_builder.h"

namespace zerov::test {
namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A gray picture: saved without the quantizer, so every build saves it.
PngFixture GrayPng() {
  std::vector<uint16_t> samples;
  for (int i = 0; i < 9 * 4; ++i) samples.push_back(static_cast<uint16_t>(i * 7 % 256));
  return MakePng(PNG_COLOR_TYPE_GRAY, 8, 9, 4, samples);
}

// `text` with every occurrence of `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ------------------------------------------------------------------ "-"

// in.gif and in.png, and what open and save make of them by name: ref.png,
// ref.gif.
void WriteInputsAndReferences(const ScratchDir& dir) {
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  WritePngFixture(dir / "in.png", GrayPng());
  ASSERT_EQ(RunTool({"open", dir / "in.gif", dir / "ref.png"}).status, 0);
  ASSERT_EQ(RunTool({"save", dir / "in.png", dir / "ref.gif"}).status, 0);
}

// Each command reads "-" as standard input and writes "-" as standard
// output, and delivers there what it delivers for named files.
TEST(StandardStreamsTest, DashIsStandardInputAndOutputInEveryCommand) {
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteInputsAndReferences(dir));
  const ToolRun info = RunTool({"info", dir / "in.gif"});
  const ToolRun estimate = RunTool({"estimate", dir / "in.png"});
  ASSERT_EQ(info.status, 0);
  ASSERT_EQ(estimate.status, 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the scratch folder
    std::string stdinFrom;          // the file piped in, "" for none
    std::string expected;           // what standard output, or the file "@/out.*", holds
  };
  const std::string gif = Text(ReadBytes(dir / "ref.gif")), png = Text(ReadBytes(dir / "ref.png"));
  const Case cases[] = {
      {"open from a pipe", {"open", "-", "@/out.png"}, "in.gif", png},
      {"open to a pipe", {"open", "@/in.gif", "-"}, "", png},
      {"open through", {"open", "-", "-"}, "in.gif", png},
      {"save from a pipe", {"save", "-", "@/out.gif"}, "in.png", gif},
      {"save to a pipe", {"save", "@/in.png", "-"}, "", gif},
      {"save through", {"save", "-", "-"}, "in.png", gif},
      {"info", {"info", "-"}, "in.gif", Replaced(info.out, dir / "in.gif", "standard input")},
      {"estimate", {"estimate", "-"}, "in.png", Replaced(estimate.out, dir / "in.png", "standard input")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(arg[0] == '@' ? dir.path() + arg.substr(1) : arg);
    ToolSetup setup;
    setup.stdoutPipe = true;
    setup.stdinPipe = !c.stdinFrom.empty();
    if (setup.stdinPipe) setup.input = ReadBytes(dir / c.stdinFrom);
    const ToolRun run = RunTool(args, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string output = args.back();
    if (output.rfind(dir.path(), 0) == 0) {
      EXPECT_EQ(Text(ReadBytes(output)), c.expected);
      EXPECT_EQ(run.out, "");
      unlink(output.c_str());
    } else {
      EXPECT_EQ(run.out, c.expected);
    }
    // Nothing is left behind: the GIF for standard output was assembled
    // in no file of the folder.
    EXPECT_EQ(Others(dir, {"in.gif", "in.png", "ref.gif", "ref.png"}), std::vector<std::string>{});
  }
}

// Standard output that is a regular file is written where it stands, and
// the file ends where the picture does, as after `> FILE`; a file opened
// without emptying it (`1<> FILE`) keeps nothing of its old bytes.
TEST(StandardStreamsTest, AFileOnStandardOutputHoldsThePictureAlone) {
  ScratchDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteInputsAndReferences(dir));
  const struct {
    std::vector<std::string> args;
    std::string reference;
  } cases[] = {{{"open", dir / "in.gif", "-"}, "ref.png"}, {{"save", dir / "in.png", "-"}, "ref.gif"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    WriteBytes(dir / "target", std::vector<uint8_t>(100000, 'x'));
    ToolSetup setup;
    setup.stdoutFile = dir / "target";
    const ToolRun run = RunTool(c.args, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(dir / "target"), ReadBytes(dir / c.reference));
  }
}

TEST(StandardStreamsTest, AFileNamedDashIsReachedAsDotSlashDash) {
  ScratchDir dir;
  WriteBytes(dir / "-", SimpleGif(6, 4, Pattern(24, 4)));
  ASSERT_EQ(RunTool({"open", dir / "-", dir / "ref.png"}).status, 0);
  // In the folder, from a shell: standard input holds no GIF.
  ToolSetup setup;
  setup.program = "/bin/sh";
  setup.stdinPipe = true;
  setup.input = Bytes("not a GIF");
  const ToolRun run =
      RunTool({"-c", "cd \"$1\" && exec \"$2\" open ./- out.png", "sh", dir.path(), ZEROV_CLI_PATH}, setup);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(dir / "out.png"), ReadBytes(dir / "ref.png"));
}

// What "-" cannot be, each refused before anything is read or written.
TEST(StandardStreamsTest, DashWhereItCannotServeIsRefused) {
  ScratchDir dir;
  const std::vector<uint8_t> gif = SimpleGif(6, 4, Pattern(24, 4));
  WriteBytes(dir / "in.gif", gif);
  WriteBytes(dir / "b.gif", gif);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool stdoutIsInput;  // standard output opened on in.gif
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"twice", {"info", "-", dir / "in.gif", "-"}, false, kUsage,
       "'-' (standard input) is given twice; it can be read only once"},
      {"unnamed under -o", {"open", "-", dir / "b.gif", "-o", dir.path()}, false, kUsage,
       "'-' (standard input) has no name"},
      {"-o to standard output", {"open", dir / "in.gif", dir / "b.gif", "-o", "-"}, false, kUsage,
       "-o needs a folder, and '-' is standard output"},
      {"standard output is the input", {"open", dir / "in.gif", "-"}, true, kUsage,
       "standard output is an input file; refusing to write over it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolSetup setup;
    if (c.stdoutIsInput) setup.stdoutFile = dir / "in.gif";
    const ToolRun run = RunTool(c.args, setup);
    EXPECT_EQ(run.status, c.status);
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
    EXPECT_EQ(ReadBytes(dir / "in.gif"), gif);
    EXPECT_EQ(Others(dir, {"in.gif", "b.gif"}), std::vector<std::string>{});
  }
  // A picture is no text for a terminal to act on.
  for (const char* command : {"open", "save"}) {
    SCOPED_TRACE(command);
    const std::string in = std::string(command) == "open" ? "in.gif" : "in.png";
    if (in == "in.png") WritePngFixture(dir / "in.png", GrayPng());
    const ToolRun run = RunToolOnTerminal({command, dir / in, "-"});
    EXPECT_EQ(run.status, kUsage);
    EXPECT_TRUE(Contains(run.err, "standard output is a terminal: refusing to write ")) << run.err;
    EXPECT_FALSE(Contains(run.err, "IHDR") || Contains(run.err, "GIF89a")) << run.err;
  }
}

// Standard output closed at start holds the null device, which a name of
// the descriptor reaches: each such output fails as "-" does, while a null
// device the user names is written into.
TEST(StandardStreamsTest, ClosedStandardOutputFailsUnderEachOfItsNames) {
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  WritePngFixture(dir / "in.png", GrayPng());
  // The system's names, through links in the folder.
  ASSERT_EQ(symlink("/dev/stdout", (dir / "dev-stdout").c_str()), 0);
  ASSERT_EQ(symlink("/dev/fd/1", (dir / "dev-fd-1").c_str()), 0);
  ASSERT_EQ(symlink("/proc/self/fd/1", (dir / "proc-self").c_str()), 0);
  ASSERT_EQ(symlink("/proc/thread-self/fd/1", (dir / "proc-thread").c_str()), 0);
  ASSERT_EQ(symlink("proc-self", (dir / "link-to-link").c_str()), 0);
  const std::vector<std::string> files = {"in.gif", "in.png", "dev-stdout", "dev-fd-1", "proc-self",
                                          "proc-thread", "link-to-link"};
  for (const char* output : {"-", "@/dev-stdout", "@/dev-fd-1", "@/proc-self", "@/proc-thread", "@/link-to-link"}) {
    for (const char* command : {"open", "save"}) {
      SCOPED_TRACE(std::string(command) + " to " + output);
      const std::string out = output[0] == '@' ? dir.path() + (output + 1) : output;
      ToolSetup setup;
      setup.stdoutClosed = true;
      const ToolRun run =
          RunTool({command, dir / (std::string(command) == "open" ? "in.gif" : "in.png"), out}, setup);
      EXPECT_EQ(run.status, kFailed);
      EXPECT_EQ(run.ErrorLines(), std::vector<std::string>{"zerov: standard output: write error (Bad file descriptor)"});
      EXPECT_EQ(Others(dir, files), std::vector<std::string>{});
    }
  }
  // Standard input closed at start reads as a failure too.
  ToolSetup closedInput;
  closedInput.stdinClosed = true;
  const ToolRun read = RunTool({"open", "-", dir / "out.png"}, closedInput);
  EXPECT_EQ(read.status, kFailed);
  EXPECT_EQ(read.ErrorLines(), std::vector<std::string>{"zerov: standard input: read error (Bad file descriptor)"});
  EXPECT_FALSE(Exists(dir / "out.png"));

  if (!MakeDevice(dir / "null", 1, 3)) GTEST_SKIP() << "this process may not make a null device";
  ToolSetup setup;
  setup.stdoutClosed = true;
  const ToolRun named = RunTool({"open", dir / "in.gif", dir / "null"}, setup);
  EXPECT_EQ(named.status, 0) << named.err;
}

// A GIF from standard input is held in memory up to --max-pixels bytes; a
// file given by name is not bounded so.
TEST(StandardStreamsTest, AGifFromStandardInputIsHeldUpToItsBound) {
  ScratchDir dir;
  GifBuilder builder;  // 8 x 8 pixels in some 3 KB: a long comment
  builder.Header().Screen({8, 8, FourColours(), 8, 0, 0}).Comment(std::string(3000, 'c'));
  ImageSpec image;
  image.width = 8;
  image.height = 8;
  image.pixels = Pattern(64, 4);
  builder.Image(image).Trailer();
  const std::vector<uint8_t> gif = builder.bytes();
  WriteBytes(dir / "in.gif", gif);
  const std::string size = std::to_string(gif.size()), less = std::to_string(gif.size() - 1);
  ToolSetup piped;
  piped.stdinPipe = true;
  piped.input = gif;
  const ToolRun fits = RunTool({"info", "--max-pixels", size, "-"}, piped);
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_TRUE(Contains(fits.out, "canvas: 8 x 8")) << fits.out;
  const ToolRun over = RunTool({"open", "--max-pixels", less, "-", dir / "out.png"}, piped);
  EXPECT_EQ(over.status, kFailed);
  ASSERT_EQ(over.ErrorLines().size(), 1u) << over.err;
  EXPECT_TRUE(Contains(over.err, "standard input: more than " + less + " bytes: ")) << over.err;
  EXPECT_TRUE(Contains(over.err, "--max-pixels")) << over.err;
  EXPECT_FALSE(Exists(dir / "out.png"));
  EXPECT_EQ(RunTool({"open", "--max-pixels", less, dir / "in.gif", dir / "out.png"}).status, 0);
}

// Waiting for standard input answers Ctrl-C, though its descriptor blocks.
TEST(StandardStreamsTest, AnInterruptStopsAWaitForStandardInput) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* command : {"open", "save", "info"}) {
    SCOPED_TRACE(command);
    ToolSetup setup;
    setup.stdinFile = dir / "fifo";
    setup.timeoutSeconds = 20;
    const std::string output = std::string(command) == "open" ? "out.png" : "out.gif";
    std::vector<std::string> args = {command, "-"};
    if (std::string(command) != "info") args.push_back(dir / output);
    ToolProcess tool(args, setup);
    // Held open and silent: the tool's read has a writer and no bytes.
    const int writer = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(tool.WaitUntil([&] { return tool.HasLoadedModule(); }));
    usleep(100 * 1000);  // into the wait, past the tool's last look at the flag before it
    tool.Signal(SIGINT);
    const ToolRun run = tool.Wait();
    close(writer);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, kCancelled) << run.err;
    EXPECT_EQ(Others(dir, {"fifo"}), std::vector<std::string>{});
  }
}

// A reader that has stopped taking the PNG holds no write past Ctrl-C,
// though standard output blocks.
TEST(StandardStreamsTest, AnInterruptStopsAWriteIntoAStalledPipe) {
  ScratchDir dir;
  // Some 1 MB of noise in 256 colours: more than a pipe holds.
  GifBuilder gif;
  gif.Header().Screen({1024, 1024, GradientTable(256), 8, 0, 0});
  ImageSpec image;
  image.width = 1024;
  image.height = 1024;
  uint32_t state = 12345;
  for (int i = 0; i < 1024 * 1024; ++i) {
    state = state * 1103515245u + 12345u;
    image.pixels.push_back(static_cast<uint8_t>(state >> 24));
  }
  gif.Image(image).Trailer();
  WriteBytes(dir / "noise.gif", gif.bytes());
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Opened first, so that the tool's standard output opens at once; never read.
  const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ToolSetup setup;
  setup.stdoutFile = dir / "fifo";
  setup.timeoutSeconds = 20;
  ToolProcess tool({"open", dir / "noise.gif", "-"}, setup);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  ASSERT_TRUE(tool.WaitUntil([&] {
    int queued = 0;
    return ioctl(reader, FIONREAD, &queued) == 0 && queued >= capacity;
  })) << "the pipe never filled";
  tool.Signal(SIGINT);
  const ToolRun run = tool.Wait();
  close(reader);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, kCancelled) << run.err;
}

// ------------------------------------------------------------------ -q, -v

// A GIF whose image holds a code above the next free one, then ends well.
std::vector<uint8_t> BadCodeGif() {
  GifBuilder gif;
  gif.Header().Screen({4, 2, FourColours(), 8, 0, 0});
  ImageSpec image;
  image.width = 4;
  image.height = 2;
  // clear, 1, then 7 while the next code to be assigned is 6, then end.
  gif.ImageDescriptor(image).CodeSize(2).SubBlocks(SplitSubBlocks(PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}})));
  gif.Trailer();
  return gif.bytes();
}

TEST(VerbosityTest, QuietSaysOnlyErrorsAndVerboseAddsTheModulesAnswer) {
  ScratchDir dir;
  WriteBytes(dir / "bad-code.gif", BadCodeGif());
  WriteBytes(dir / "no.gif", Bytes("not a GIF file at all"));
  const std::string damage = "zerov: warning: " + dir / "bad-code.gif" + ": damaged (";
  const std::string passed =
      "zerov: " + dir / "bad-code.gif" + ": read-continue returned -1 (ERR_BAD_CODE), passed over (--salvage)";
  const std::string refused = "zerov: " + dir / "no.gif" + ": not a GIF file";
  const std::string answer = "zerov: " + dir / "no.gif" + ": read-begin returned -30501 (ERR_BAD_GIF)";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // each line, by its start
  };
  const std::string salvaged = dir / "bad-code.gif", out = dir / "out.png";
  const Case cases[] = {
      {{"open", "--salvage", salvaged, out}, 0, {damage}},
      {{"open", "-q", "--salvage", salvaged, out}, 0, {}},
      {{"--quiet", "open", "--salvage", salvaged, out}, 0, {}},
      {{"open", "--salvage", salvaged, out, "-v"}, 0, {damage, passed}},
      {{"info", dir / "no.gif"}, kFailed, {refused}},
      {{"info", "-q", dir / "no.gif"}, kFailed, {refused}},
      {{"-v", "info", dir / "no.gif"}, kFailed, {refused, answer}},
      // The last one given counts, before the command or after it.
      {{"-q", "info", "-v", dir / "no.gif"}, kFailed, {refused, answer}},
      {{"-v", "info", "-q", dir / "no.gif"}, kFailed, {refused}},
      {{"info", "-vq", dir / "no.gif"}, kFailed, {refused}},
      {{"info", "--quiet", "--verbose", dir / "no.gif"}, kFailed, {refused, answer}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), c.lines.size()) << run.err;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
  }

  // A save the module fails: the step it failed in. The limit lets the
  // messages through, not the GIF of some 4 KB of noise.
  std::vector<uint16_t> noise;
  for (int i = 0; i < 64 * 64; ++i) noise.push_back(static_cast<uint16_t>((i * 7919 + i / 64 * 31) % 256));
  WritePngFixture(dir / "noise.png", MakePng(PNG_COLOR_TYPE_GRAY, 8, 64, 64, noise));
  ToolSetup limited;
  limited.fileSizeLimit = 1024;
  limited.ignoreFileSizeSignal = true;
  const ToolRun save = RunTool({"save", "-v", dir / "noise.png", dir / "out.gif"}, limited);
  EXPECT_EQ(save.status, kFailed);
  EXPECT_EQ(save.ErrorLines(),
            (std::vector<std::string>{"zerov: " + dir / "out.gif" + ": write error (File too large)",
                                      "zerov: " + dir / "noise.png" + ": write-continue returned -20 (ERR_WRITE)"}));
}

TEST(VerbosityTest, QuietDrawsNoProgress) {
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(16, 300, Pattern(4800, 4)));
  const ToolRun drawn = RunToolOnTerminal({"open", dir / "in.gif", dir / "drawn.png"});
  ASSERT_EQ(drawn.status, 0) << drawn.err;
  ASSERT_TRUE(Contains(drawn.err, "\rin.gif  [")) << drawn.err;
  const ToolRun quiet = RunToolOnTerminal({"open", "-q", dir / "in.gif", dir / "quiet.png"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(ReadBytes(dir / "quiet.png"), ReadBytes(dir / "drawn.png"));
}

// ------------------------------------------------------------------ help

// The long options a help text lists.
std::set<std::string> OptionsIn(const std::string& help) {
  std::set<std::string> options;
  std::istringstream in(help);
  for (std::string word; in >> word;) {
    const size_t at = word.find("--");
    if (at != 0 && at != 3) continue;  // "--name" or "-o,--name"
    std::string name = word.substr(at);
    name = name.substr(0, name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"));
    if (name.size() > 2) options.insert(name);
  }
  return options;
}

TEST(HelpTest, EachCommandHasItsOwnHelp) {
  const ToolRun all = RunTool({"--help"});
  ASSERT_EQ(all.status, 0);
  struct Case {
    const char* command;
    std::string usage;                   // its first line
    std::vector<std::string> takes;      // options its help lists
    std::vector<std::string> refuses;    // options of other commands it does not list
  };
  const Case cases[] = {
      {"open", "usage: zerov open [options] IN.gif OUT.png", {"--output-dir", "--salvage", "--max-total-pixels", "--quiet"},
       {"--colors", "--version"}},
      {"save", "usage: zerov save [options] IN.png OUT.gif", {"--salvage", "--colors", "--background", "--verbose"},
       {"--max-total-pixels"}},
      {"info", "usage: zerov info [options] IN.gif...", {"--salvage", "--max-total-pixels", "--module"},
       {"--output-dir", "--jobs", "--colors"}},
      {"estimate", "usage: zerov estimate [options] IN.png...", {"--salvage", "--colors", "--dither"},
       {"--output-dir", "--max-total-pixels"}},
      {"about", "usage: zerov about [options]", {"--module", "--quiet"}, {"--salvage", "--max-pixels"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun asked = RunTool({c.command, "--help"});
    const ToolRun viaHelp = RunTool({"help", c.command});
    ASSERT_EQ(asked.status, 0) << asked.err;
    ASSERT_EQ(viaHelp.status, 0) << viaHelp.err;
    EXPECT_EQ(asked.out, viaHelp.out);
    EXPECT_EQ(asked.out.substr(0, asked.out.find('\n')), c.usage);
    EXPECT_NE(asked.out, all.out);
    const std::set<std::string> listed = OptionsIn(asked.out);
    for (const auto& option : c.takes) EXPECT_EQ(listed.count(option), 1u) << option;
    for (const auto& option : c.refuses) EXPECT_EQ(listed.count(option), 0u) << option;
  }
  // `zerov help` is `zerov --help`; a word that is no command is a mistake.
  EXPECT_EQ(RunTool({"help"}).out, all.out);
  const ToolRun unknown = RunTool({"help", "nosuch"});
  EXPECT_EQ(unknown.status, kUsage);
  EXPECT_EQ(unknown.ErrorLines(),
            std::vector<std::string>{"zerov: unknown command 'nosuch' (zerov --help shows the usage)"});
  // zerov alone: a short usage on standard error.
  const ToolRun alone = RunTool({});
  EXPECT_EQ(alone.status, kUsage);
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(alone.err.rfind("usage: zerov COMMAND [options] FILES\ncommands: open, save, info, estimate, about, modules\n", 0),
            0u)
      << alone.err;
  EXPECT_LT(alone.ErrorLines().size(), 5u);
}

// ------------------------------------------------------------------ bash completion

struct Completion {
  int status = -1;
  std::vector<std::string> offered;  // COMPREPLY, sorted
  std::string err;
};

// COMPREPLY of the completion for the words typed so far (the last one
// being completed), in `folder`, with or without the bash-completion
// package's helpers.
Completion Complete(const std::string& folder, const std::vector<std::string>& typed, bool helpers) {
  std::string words = "\"$2\"";
  for (size_t i = 0; i < typed.size(); ++i) words += " \"${" + std::to_string(i + 3) + "}\"";
  const std::string script =
      "cd \"$1\" || exit 9\n" +
      std::string(helpers ? "source /usr/share/bash-completion/bash_completion || exit 9\n" : "") +
      "source " ZEROV_COMPLETION_PATH " || exit 9\n"
      "COMP_WORDS=(" + words + ")\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
      "COMP_LINE=\"${COMP_WORDS[*]}\"\n"
      "COMP_POINT=${#COMP_LINE}\n"
      "_zerov zerov \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  std::vector<std::string> args = {"--norc", "--noprofile", "-c", script, "bash", folder, ZEROV_CLI_PATH};
  args.insert(args.end(), typed.begin(), typed.end());
  ToolSetup setup;
  setup.program = "/bin/bash";
  const ToolRun run = RunTool(args, setup);
  Completion completion;
  completion.status = run.status;
  completion.err = run.err;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) completion.offered.push_back(line);
  }
  std::sort(completion.offered.begin(), completion.offered.end());
  return completion;
}

TEST(CompletionTest, OffersWhatEachCommandTakesWithOrWithoutTheHelpers) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  for (const char* name : {"in.gif", "in.png", "photo.JPG", "notes.txt", "ZEROV.ZKI"}) WriteBytes(dir / name, {});
  using Words = std::vector<std::string>;
  struct Case {
    Words typed;
    Words offered;
  };
  const Case cases[] = {
      {{"e"}, {"estimate"}},
      {{"--v"}, {"--verbose", "--version"}},
      {{"save", "--s"}, {"--salvage"}},
      {{"estimate", "--sa"}, {"--salvage"}},
      {{"info", "--c"}, {}},  // info takes no --colors
      {{"info", "--m"}, {"--max-pixels", "--max-total-pixels", "--module"}},
      {{"-q", "open", "--ma"}, {"--max-pixels", "--max-total-pixels"}},
      {{"about", "-"}, {"--help", "--module", "--quiet", "--verbose", "-h", "-q", "-v"}},
      // Files of the kind the command reads, and each folder once.
      {{"open", ""}, {"in.gif", "sub"}},
      {{"save", ""}, {"in.gif", "in.png", "photo.JPG", "sub"}},
      {{"estimate", "in.png", ""}, {"in.png", "photo.JPG", "sub"}},
      {{"about", ""}, {}},
      {{"open", "in.gif", "-o", ""}, {"sub"}},
      {{"info", "--module", ""}, {"ZEROV.ZKI", "sub"}},
      {{"save", "--jobs", ""}, {}},
      {{"help", "s"}, {"save"}},
  };
  const bool haveHelpers = Exists("/usr/share/bash-completion/bash_completion");
  for (const bool helpers : {false, true}) {
    if (helpers && !haveHelpers) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.typed) + (helpers ? " with" : " without") + " the helpers");
      const Completion completion = Complete(dir.path(), c.typed, helpers);
      EXPECT_EQ(completion.status, 0) << completion.err;
      EXPECT_EQ(completion.err, "");
      EXPECT_EQ(completion.offered, c.offered);
    }
  }
  if (!haveHelpers) GTEST_SKIP() << "bash-completion is not installed: checked without its helpers only";
}

}  // namespace
}  // namespace zerov::test
