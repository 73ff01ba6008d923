// The tool used as a careless user or an attacker would: outputs that are
// devices, FIFOs or links, signals while it works, a file-size limit, bombs
// that declare far more pixels than they hold, inputs it cannot seek in, and
// files it refuses. It must destroy nothing, hang nowhere, stay within its
// memory, and say why. Devices, FIFOs and bombs are made by the tests in
// their own scratch folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "jpeg_fixture.h"
#include "png_fixture.h"
#include "support/gif_builder.h"

namespace zerov::test {
namespace {

struct stat StatOf(const std::string& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info;
}

bool IsCharacterDevice(const std::string& path) { return S_ISCHR(StatOf(path).st_mode); }
bool IsFifo(const std::string& path) { return S_ISFIFO(StatOf(path).st_mode); }

// Indices no compressor shortens much: the outputs they make are larger
// than a few kilobytes.
std::vector<uint8_t> Noise(size_t count) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

std::vector<uint8_t> NoiseGif(uint16_t side) {
  GifBuilder gif;
  gif.Header().Screen({side, side, GradientTable(256), 8, 0, 0});
  ImageSpec image;
  image.width = side;
  image.height = side;
  image.pixels = Noise(size_t{side} * side);
  gif.Image(image).Trailer();
  return gif.bytes();
}

PngFixture NoisePng(int side) {
  std::vector<uint16_t> samples;
  for (uint8_t value : Noise(static_cast<size_t>(side) * side)) samples.push_back(value);
  return MakePng(PNG_COLOR_TYPE_GRAY, 8, side, side, samples);
}

// Image data that is only a clear code and the end code: the image's pixels
// all decode to index 0 without a byte of data for them.
GifBuilder& EmptyImage(GifBuilder& gif, uint16_t width, uint16_t height) {
  return gif.RawImageDescriptor(0, 0, width, height, 0)
      .CodeSize(2)
      .SubBlocks(SplitSubBlocks(PackCodes({{4, 3}, {5, 3}})));
}

// `images` images of the whole width x height screen, none with data.
std::vector<uint8_t> ManyImagesBomb(uint16_t width, uint16_t height, int images) {
  GifBuilder gif;
  gif.Header().Screen({width, height, FourColours(), 8, 0, 0});
  for (int i = 0; i < images; ++i) EmptyImage(gif, width, height);
  gif.Trailer();
  return gif.bytes();
}

void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  auto put32 = [&png](uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
      png.push_back(static_cast<uint8_t>(value >> shift));
  };
  put32(static_cast<uint32_t>(data.size()));
  const size_t typeAt = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(static_cast<uint32_t>(crc32(0, png.data() + typeAt, static_cast<uInt>(data.size() + 4))));
}

// A PNG whose header declares width x height and whose image data holds a
// few rows: a picture that would take gigabytes, in a few hundred bytes.
std::vector<uint8_t> PngBomb(uint32_t width, uint32_t height, int colorType) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header(13, 0);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = 8;
  header[9] = static_cast<uint8_t>(colorType);
  Chunk(png, "IHDR", header);
  std::vector<uint8_t> rows(4096, 0), packed(compressBound(4096));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, rows.data(), rows.size());
  packed.resize(packedSize);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  return png;
}

// The tool's peak memory for a run that holds nothing large.
int64_t BaselineKilobytes(const ScratchDir& dir) {
  WriteBytes(dir / "tiny.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
  return RunTool({"info", dir / "tiny.gif"}).peakKilobytes;
}

// The sanitizer build parks freed blocks in a quarantine that stays
// resident; memory bounds are about what the tool holds, not that.
ToolSetup MemorySetup() {
  ToolSetup setup;
  const char* asan = std::getenv("ASAN_OPTIONS");
  setup.env.push_back(std::string("ASAN_OPTIONS=") +
                      (asan != nullptr ? std::string(asan) + ":" : "") + "quarantine_size_mb=0");
  return setup;
}

// ------------------------------------------------------------------ outputs

TEST(HostileOutputTest, DevicesAreWrittenIntoAndStayDevices) {
  ScratchDir dir;
  if (!MakeDevice(dir / "null", 1, 3) || !MakeDevice(dir / "full", 1, 7)) {
    GTEST_SKIP() << "this process may not make device nodes";
  }
  WriteBytes(dir / "in.gif", NoiseGif(16));
  WritePngFixture(dir / "in.png", NoisePng(16));
  struct Case {
    const char* command;
    const char* input;
    const char* output;
    int status;
    const char* cause;
  };
  const Case cases[] = {
      {"open", "in.gif", "null", 0, ""},
      {"save", "in.png", "null", 0, ""},  // a null device can be sought in
      {"open", "in.gif", "full", kFailed, "full: write error (No space left on device)"},
      {"save", "in.png", "full", kFailed, "full: write error (No space left on device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " into " + c.output);
    const ToolRun run = RunTool({c.command, dir / c.input, dir / c.output});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(Contains(run.err, c.cause)) << run.err;
    EXPECT_TRUE(IsCharacterDevice(dir / "null"));
    EXPECT_TRUE(IsCharacterDevice(dir / "full"));
    EXPECT_EQ(Others(dir, {"in.gif", "in.png", "null", "full"}), std::vector<std::string>{});
  }
}

TEST(HostileOutputTest, AFifoGetsThePngAndAGifIsRefusedIt) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  WriteBytes(dir / "in.gif", SimpleGif(7, 5, Pattern(35, 4)));
  WritePngFixture(dir / "in.png", NoisePng(8));

  ToolSetup quick;
  quick.timeoutSeconds = 10;
  ToolProcess tool({"open", dir / "in.gif", dir / "fifo"}, quick);
  // Without waiting for a writer: a tool that never opens the FIFO must
  // fail this test, not hang it. A read finds the end both before the
  // writer comes and after it has gone, so reading stops once the tool has.
  const int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<uint8_t> received;
  uint8_t buffer[4096];
  for (bool ended = false;;) {
    const ssize_t got = read(reader, buffer, sizeof buffer);
    if (got > 0) {
      received.insert(received.end(), buffer, buffer + got);
    } else if (ended) {
      break;
    } else {
      ended = tool.Ended();
      usleep(1000);
    }
  }
  close(reader);
  const ToolRun opened = tool.Wait();
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_TRUE(IsFifo(dir / "fifo"));
  WriteBytes(dir / "received.png", received);
  const PngContents png = ReadPngContents(dir / "received.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.samples, Pattern(35, 4));

  // It must not wait for a reader either.
  const ToolRun saved = RunTool({"save", dir / "in.png", dir / "fifo"}, quick);
  EXPECT_EQ(saved.status, kFailed);
  EXPECT_TRUE(Contains(saved.err, "fifo: refusing to write a GIF there")) << saved.err;
  EXPECT_TRUE(IsFifo(dir / "fifo"));
  EXPECT_EQ(Others(dir, {"in.gif", "in.png", "fifo", "received.png"}), std::vector<std::string>{});
}

TEST(HostileOutputTest, ALinkToStandardOutputThatIsAPipeGetsThePng) {
  // What `zerov open in.gif /dev/stdout | ...` does, with the link in the
  // scratch folder.
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  ASSERT_EQ(symlink("/proc/self/fd/1", (dir / "stdout").c_str()), 0);
  ToolSetup setup;
  setup.stdoutPipe = true;
  const ToolRun run = RunTool({"open", dir / "in.gif", dir / "stdout"}, setup);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StatOf(dir / "stdout").st_mode & S_IFMT, static_cast<mode_t>(S_IFLNK));
  WriteBytes(dir / "received.png", std::vector<uint8_t>(run.out.begin(), run.out.end()));
  const PngContents png = ReadPngContents(dir / "received.png");
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.samples, Pattern(24, 4));
}

TEST(HostileOutputTest, ALinkToAFileHasItsFileReplacedAndStaysALink) {
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  WriteBytes(dir / "real.png", kPrecious);
  ASSERT_EQ(symlink("real.png", (dir / "link.png").c_str()), 0);
  const ToolRun run = RunTool({"open", dir / "in.gif", dir / "link.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StatOf(dir / "link.png").st_mode & S_IFMT, static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(ReadPngContents(dir / "real.png").samples, Pattern(24, 4));
  EXPECT_EQ(Others(dir, {"in.gif", "real.png", "link.png"}), std::vector<std::string>{});
}

TEST(HostileOutputTest, AnExistingOutputKeepsItsPermissionsAndOwner) {
  struct Case {
    const char* command;
    const char* input;
    const char* output;
    mode_t mode;
  };
  const Case cases[] = {
      {"open", "in.gif", "out.png", 0600}, {"open", "in.gif", "out.png", 0640},
      {"open", "in.gif", "out.png", 0664}, {"save", "in.png", "out.gif", 0600},
      {"save", "in.png", "out.gif", 0604},
  };
  const bool root = geteuid() == 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.mode));
    ScratchDir dir;
    WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
    WritePngFixture(dir / "in.png", NoisePng(8));
    WriteBytes(dir / c.output, kPrecious);
    ASSERT_EQ(chmod((dir / c.output).c_str(), c.mode), 0);
    // Only root may give the file away; the tool must then give it back.
    if (root) {
      ASSERT_EQ(chown((dir / c.output).c_str(), 4321, 8765), 0);
    }
    const ToolRun run = RunTool({c.command, dir / c.input, dir / c.output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");  // nothing lost, so nothing to warn of
    const struct stat after = StatOf(dir / c.output);
    EXPECT_NE(ReadBytes(dir / c.output), kPrecious);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (root) {
      EXPECT_EQ(after.st_uid, 4321u);
      EXPECT_EQ(after.st_gid, 8765u);
    }
  }
}

// A file made where a link leads nowhere would take the link's place (or
// appear wherever it points): as cp does, the tool writes through no such
// link, and leaves it as it was.
TEST(HostileOutputTest, ALinkThatLeadsNowhereIsNotWrittenThrough) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // names in the scratch folder
    const char* link;
    const char* target;
    const char* message;  // after "zerov: ", the scratch folder's path as "@"
  };
  const Case cases[] = {
      {"dangling", {"open", "in.gif", "out.png"}, "out.png", "missing.png",
       "not writing through dangling symlink @/out.png"},
      {"into a missing folder", {"save", "src.png", "out.gif"}, "out.gif", "no/such/out.gif",
       "not writing through dangling symlink @/out.gif"},
      {"named by -o", {"open", "in.gif", "-o", "."}, "in.png", "missing-in.png",
       "not writing through dangling symlink @/./in.png"},
      {"loop", {"open", "in.gif", "loop.png"}, "loop.png", "loop.png",
       "@/loop.png: not writing through a link that cannot be followed (Too many levels of symbolic links)"},
      {"through a file", {"open", "in.gif", "out.png"}, "out.png", "in.gif/out.png",
       "@/out.png: not writing through a link that cannot be followed (Not a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(dir / "in.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
    WritePngFixture(dir / "src.png", NoisePng(4));
    ASSERT_EQ(symlink(c.target, (dir / c.link).c_str()), 0);
    std::vector<std::string> args = c.args;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] != "-o") args[i] = dir / args[i];
    }
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kFailed);
    std::string message = c.message;
    for (size_t at; (at = message.find('@')) != std::string::npos;) message.replace(at, 1, dir.path());
    EXPECT_EQ(run.err, "zerov: " + message + "\n");
    std::vector<char> target(256, '\0');
    ASSERT_GT(readlink((dir / c.link).c_str(), target.data(), target.size() - 1), 0);
    EXPECT_STREQ(target.data(), c.target);
    EXPECT_EQ(Others(dir, {"in.gif", "src.png", c.link}), std::vector<std::string>{});
  }
}

// Natively rename replaces a file its user may not write, and on Windows a
// move does not; the tool refuses on both, as cp refuses to open one.
TEST(HostileOutputTest, AReadOnlyOutputIsRefusedAndKept) {
  struct Case {
    const char* command;
    const char* input;
    const char* output;  // a link to real.png when "link.png"
    mode_t mode;
  };
  const Case cases[] = {
      {"open", "in.gif", "out.png", 0444},
      {"open", "in.gif", "out.png", 0400},
      {"save", "in.png", "out.gif", 0444},
      {"open", "in.gif", "link.png", 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.output + " " + std::to_string(c.mode));
    ScratchDir dir;
    WriteBytes(dir / "in.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
    WritePngFixture(dir / "in.png", NoisePng(4));
    const bool link = std::string(c.output) == "link.png";
    const std::string name = link ? "real.png" : c.output, file = dir / name;
    WriteBytes(file, kPrecious);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    if (link) {
      ASSERT_EQ(symlink("real.png", (dir / c.output).c_str()), 0);
    }
    const ToolRun run = RunTool({c.command, dir / c.input, dir / c.output});
    EXPECT_EQ(run.status, kFailed);
    EXPECT_EQ(run.err, "zerov: " + dir / c.output + ": cannot write over a read-only file (Permission denied)\n");
    EXPECT_EQ(ReadBytes(file), kPrecious);
    EXPECT_EQ(StatOf(file).st_mode & 07777, c.mode);
    EXPECT_EQ(Others(dir, {"in.gif", "in.png", c.output, name}), std::vector<std::string>{});
  }
}

// The replace is atomic, so the other names of the old file go on naming
// it; the tool says so.
TEST(HostileOutputTest, AnOutputWithOtherLinksIsReplacedAndTheToolSaysTheyKeepTheOldPicture) {
  struct Case {
    const char* command;
    const char* input;
    const char* output;
    int otherLinks;
    const char* warning;  // after "zerov: warning: OUTPUT", "" for none
  };
  const Case cases[] = {
      {"open", "in.gif", "out.png", 0, ""},
      {"open", "in.gif", "out.png", 1, " had 1 other link; it keeps the old picture"},
      {"open", "in.gif", "out.png", 2, " had 2 other links; they keep the old picture"},
      {"save", "in.png", "out.gif", 3, " had 3 other links; they keep the old picture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.otherLinks));
    ScratchDir dir;
    WriteBytes(dir / "in.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
    WritePngFixture(dir / "in.png", NoisePng(4));
    WriteBytes(dir / c.output, kPrecious);
    std::vector<std::string> names = {"in.gif", "in.png", c.output};
    for (int i = 0; i < c.otherLinks; ++i) {
      names.push_back("link" + std::to_string(i));
      ASSERT_EQ(link((dir / c.output).c_str(), (dir / names.back()).c_str()), 0);
    }
    const ToolRun run = RunTool({c.command, dir / c.input, dir / c.output});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, *c.warning == '\0' ? "" : "zerov: warning: " + dir / c.output + c.warning + "\n");
    EXPECT_NE(ReadBytes(dir / c.output), kPrecious);
    EXPECT_EQ(StatOf(dir / c.output).st_nlink, 1u);
    for (size_t i = 3; i < names.size(); ++i) EXPECT_EQ(ReadBytes(dir / names[i]), kPrecious) << names[i];
    EXPECT_EQ(Others(dir, names), std::vector<std::string>{});
  }
}

// Only root can give a file away; the tool then runs as another user, who
// may write the output but not give the new file its owner.
TEST(HostileOutputTest, AnOwnerTheReplaceCannotKeepIsWarnedOf) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the output to another user and run as a third";
  constexpr int kOwner = 12345, kRunner = 23456;
  struct Case {
    mode_t mode;
    int status;
    const char* message;  // "@" for the output's path
    uid_t uid;            // the output's owner and group afterwards
    mode_t modeAfter;
  };
  const Case cases[] = {
      // The group cannot be kept either: its bits are cut to what others have.
      {0666, 0, "zerov: warning: could not keep the owner/group of @\n", kRunner, 0666},
      {0646, 0, "zerov: warning: could not keep the owner/group of @\n", kRunner, 0646},
      {0676, 0, "zerov: warning: could not keep the owner/group of @\n", kRunner, 0666},
      // Writable by its owner only: not by the runner.
      {0644, kFailed, "zerov: @: cannot write over a read-only file (Permission denied)\n", kOwner, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    WriteBytes(dir / "in.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
    ASSERT_EQ(chmod((dir / "in.gif").c_str(), 0644), 0);
    WriteBytes(dir / "out.png", kPrecious);
    ASSERT_EQ(chown((dir / "out.png").c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod((dir / "out.png").c_str(), c.mode), 0);
    ToolSetup setup;
    setup.uid = setup.gid = kRunner;
    const ToolRun run = RunTool({"open", dir / "in.gif", dir / "out.png"}, setup);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string message = c.message;
    message.replace(message.find('@'), 1, dir / "out.png");
    EXPECT_EQ(run.err, message);
    const struct stat after = StatOf(dir / "out.png");
    EXPECT_EQ(after.st_uid, c.uid);
    EXPECT_EQ(after.st_gid, c.uid);
    EXPECT_EQ(after.st_mode & 07777, c.modeAfter);
    EXPECT_EQ(ReadBytes(dir / "out.png") == kPrecious, c.status != 0);
    EXPECT_EQ(Others(dir, {"in.gif", "out.png"}), std::vector<std::string>{});
  }
}

// The tool and the module it loaded are never outputs, however they are
// named; a copy of both in the scratch folder stands for them, so that a
// fault replaces only the copy.
TEST(HostileOutputTest, TheRunningToolAndItsModuleAreRefusedAsOutputs) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  const std::string tool = dir / "bin/zerov", module = dir / "bin/ZEROV.ZKI", other = dir / "other.zki";
  const std::vector<uint8_t> toolBytes = ReadBytes(ZEROV_CLI_PATH);
  const std::string built = ZEROV_CLI_PATH;
  const std::vector<uint8_t> moduleBytes = ReadBytes(built.substr(0, built.rfind('/')) + "/ZEROV.ZKI");
  WriteBytes(tool, toolBytes);
  ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
  WriteBytes(module, moduleBytes);
  WriteBytes(other, moduleBytes);
  // The tool finds the support library beside itself, as it ships.
  WriteBytes(dir / "bin/libPLUGIN.so", ReadBytes(built.substr(0, built.rfind('/')) + "/libPLUGIN.so"));
  ASSERT_EQ(link(tool.c_str(), (dir / "bin/tool-link").c_str()), 0);
  ASSERT_EQ(symlink("ZEROV.ZKI", (dir / "bin/module-link").c_str()), 0);
  WriteBytes(dir / "in.gif", SimpleGif(2, 2, {0, 1, 2, 3}));
  struct Case {
    std::vector<std::string> args;
    std::string output;
    const char* what;
  };
  const Case cases[] = {
      {{}, tool, "the running zerov program"},
      {{}, dir / "bin/tool-link", "the running zerov program"},
      {{}, module, "the module zerov has loaded"},
      {{}, dir / "bin/module-link", "the module zerov has loaded"},
      {{"--module", other}, other, "the module zerov has loaded"},
  };
  ToolSetup setup;
  setup.program = tool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"open", dir / "in.gif", c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = RunTool(args, setup);
    EXPECT_EQ(run.status, kUsage);
    EXPECT_EQ(run.err, "zerov: " + c.output + ": is " + c.what + "; refusing to write over it\n");
    EXPECT_EQ(ReadBytes(tool), toolBytes);
    EXPECT_EQ(ReadBytes(module), moduleBytes);
    EXPECT_EQ(ReadBytes(other), moduleBytes);
  }
  EXPECT_EQ(Others(dir, {"bin", "in.gif", "other.zki"}), std::vector<std::string>{});
}

TEST(HostileOutputTest, OutputNamesUpToTheLongestAFolderTakesAreWritten) {
  for (size_t length : {241u, 242u, 250u, 255u}) {
    SCOPED_TRACE(length);
    ScratchDir dir;
    WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
    const std::string name = std::string(length - 4, 'n') + ".png";
    WriteBytes(dir / name, kPrecious);
    const ToolRun run = RunTool({"open", dir / "in.gif", dir / name});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadPngContents(dir / name).samples, Pattern(24, 4));
    EXPECT_EQ(Others(dir, {"in.gif", name}), std::vector<std::string>{});
  }
}

// ------------------------------------------------------------------ signals

TEST(HostileSignalTest, SignalsDuringThePngWriteLeaveTheOldOutputAndNoTemporaryFile) {
  // A 4096 x 4096 RGB canvas takes a good part of a second to encode: the
  // signal comes once the temporary file exists.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ScratchDir dir;
    WriteBytes(dir / "in.gif", RgbCanvasBomb(4096, 4096));
    WriteBytes(dir / "out.png", kPrecious);
    ToolProcess tool({"open", dir / "in.gif", dir / "out.png"});
    ASSERT_TRUE(tool.WaitUntil([&] {
      return !Others(dir, {"in.gif", "out.png"}).empty();
    })) << "no temporary file appeared";
    tool.Signal(signal);
    const ToolRun run = tool.Wait();
    EXPECT_EQ(run.killedBy, 0);
    EXPECT_EQ(run.status, 128 + signal) << run.err;
    EXPECT_TRUE(Contains(run.err, "in.gif: cancelled")) << run.err;
    EXPECT_EQ(ReadBytes(dir / "out.png"), kPrecious);
    EXPECT_EQ(Others(dir, {"in.gif", "out.png"}), std::vector<std::string>{});
  }
}

TEST(HostileSignalTest, CtrlCAnswersWhereTheToolWaitsOrWorksWithoutPolling) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // in the scratch folder
  };
  const std::vector<Case> cases = {
      // No reader ever opens the FIFO.
      {"openingAFifo", {"open", "in.gif", "fifo"}},
      // The reader holds the FIFO open but takes nothing: the write waits.
      {"writingAFullFifo", {"open", "noise.gif", "fifo"}},
      // No writer ever opens the FIFO the PNG is to come from.
      {"readingAFifo", {"save", "fifo", "out.gif"}},
      // Two gigabytes of nothing but stray terminators (just under the
      // module's file-size limit): the inventory walks them all, for many
      // seconds, before the module polls anything.
      {"inventory", {"info", "sparse.gif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
    WriteBytes(dir / "noise.gif", NoiseGif(128));
    GifBuilder head;  // a screen and then only zeros, which take no disk
    head.Header().Screen({2, 2, {}, 8, 0, 0});
    WriteBytes(dir / "sparse.gif", head.bytes());
    ASSERT_EQ(truncate((dir / "sparse.gif").c_str(), (off_t{1} << 31) - 4096), 0);
    int reader = -1;
    if (std::string(c.name) == "writingAFullFifo") {
      reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      fcntl(reader, F_SETPIPE_SZ, 4096);
    }
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(arg == c.args[0] ? arg : dir / arg);
    ToolSetup setup;
    setup.timeoutSeconds = 20;
    ToolProcess tool(args, setup);
    // Until the pipe is full, the tool is still writing.
    auto pipeFull = [reader] {
      int queued = 0;
      return ioctl(reader, FIONREAD, &queued) == 0 && queued >= 4096;
    };
    const bool waiting = tool.WaitUntil([&] { return tool.HasLoadedModule(); }, 20) &&
                         (reader < 0 || tool.WaitUntil(pipeFull, 20));
    EXPECT_TRUE(waiting) << "the tool ended before it could be interrupted where it waits";
    if (reader < 0) usleep(100000);
    const auto signalled = std::chrono::steady_clock::now();
    tool.Signal(SIGINT);
    const ToolRun run = tool.Wait();
    const double answeredAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    if (reader >= 0) close(reader);
    EXPECT_FALSE(run.timedOut);
    // The tool answers where it stands, not once the wait or walk is over:
    // the walk of the sparse file alone takes several times this long.
    EXPECT_LT(answeredAfter, 3.0);
    EXPECT_EQ(run.killedBy, 0);
    EXPECT_EQ(run.status, kCancelled) << run.err;
    EXPECT_TRUE(Contains(run.err, ": cancelled")) << run.err;
    EXPECT_TRUE(IsFifo(dir / "fifo"));
    EXPECT_EQ(Others(dir, {"fifo", "in.gif", "noise.gif", "sparse.gif"}),
              std::vector<std::string>{});
  }
}

TEST(HostileSignalTest, AWriteThatPassesTheFileSizeLimitFailsWithItsCause) {
  // Whether the tool's parent left SIGXFSZ at its default (which would kill
  // it) or ignored it, the write fails, the old output stays, and nothing is
  // left beside it.
  for (bool ignored : {false, true}) {
    for (const char* command : {"open", "save"}) {
      SCOPED_TRACE(std::string(command) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ default"));
      ScratchDir dir;
      WriteBytes(dir / "in.gif", NoiseGif(128));
      WritePngFixture(dir / "in.png", NoisePng(128));
      const bool open = std::string(command) == "open";
      const std::string output = dir / (open ? "out.png" : "out.gif");
      WriteBytes(output, kPrecious);
      ToolSetup setup;
      setup.fileSizeLimit = 4096;  // the outputs come to about 16 KB
      setup.ignoreFileSizeSignal = ignored;
      const ToolRun run = RunTool({command, dir / (open ? "in.gif" : "in.png"), output}, setup);
      EXPECT_EQ(run.killedBy, 0);
      EXPECT_EQ(run.status, kFailed);
      EXPECT_TRUE(Contains(run.err, output + ": write error (File too large)")) << run.err;
      EXPECT_EQ(ReadBytes(output), kPrecious);
      EXPECT_EQ(Others(dir, {"in.gif", "in.png", open ? "out.png" : "out.gif"}),
                std::vector<std::string>{});
    }
  }
}

// ------------------------------------------------------------------ limits

TEST(HostileLimitTest, ThePixelsOfAllImagesTogetherAreBounded) {
  ScratchDir dir;
  // 50 images of 100 x 100 with no data: 500,000 pixels to deliver.
  WriteBytes(dir / "many.gif", ManyImagesBomb(100, 100, 50));
  const std::string cause =
      "many.gif: its images hold more than the limit of 200000 pixels in all (--max-total-pixels): "
      "it declares 50 images of 500000 pixels in all on a canvas of 100 x 100";
  for (const char* command : {"open", "info"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--max-total-pixels", "200000", dir / "many.gif"};
    if (std::string(command) == "open") args.push_back(dir / "out.png");
    const ToolRun refused = RunTool(args);
    EXPECT_EQ(refused.status, kFailed);
    EXPECT_TRUE(Contains(refused.err, cause)) << refused.err;
    EXPECT_EQ(Others(dir, {"many.gif"}), std::vector<std::string>{});
    args[2] = "500000";
    const ToolRun accepted = RunTool(args);
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    std::remove((dir / "out.png").c_str());
  }
  // The default bound stops 20,000 empty images of 16384 x 16384 (280 KB of
  // file, 5.4 million million pixels) at once.
  WriteBytes(dir / "bomb.gif", ManyImagesBomb(16384, 16384, 20000));
  const ToolRun bomb = RunTool({"info", dir / "bomb.gif"});
  EXPECT_EQ(bomb.status, kFailed);
  EXPECT_TRUE(
      Contains(bomb.err, "more than the limit of 17179869184 pixels in all (--max-total-pixels)"))
      << bomb.err;
}

TEST(HostileLimitTest, InfoCountsRowsWithoutHoldingTheCanvas) {
  ScratchDir dir;
  const int64_t baseline = BaselineKilobytes(dir);
  WriteBytes(dir / "big.gif", RgbCanvasBomb(8192, 8192));  // 201 MB of RGB canvas
  const ToolRun run = RunTool({"info", dir / "big.gif"}, MemorySetup());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "  canvas: 8192 x 8192\n  colour mode: RGB\n")) << run.out;
  RecordProperty("peakKilobytes", static_cast<int>(run.peakKilobytes));
  RecordProperty("baselineKilobytes", static_cast<int>(baseline));
  EXPECT_LT(run.peakKilobytes - baseline, 8192 * 8192 * 3 / 1024 / 8)
      << "peak " << run.peakKilobytes << " KB, baseline " << baseline << " KB";
}

TEST(HostileLimitTest, SaveAndEstimateRefuseAPictureOverMaxPixelsFromItsHeader) {
  ScratchDir dir;
  const int64_t baseline = BaselineKilobytes(dir);
  struct Case {
    const char* name;
    std::vector<uint8_t> png;
    std::string cause;
  };
  const Case cases[] = {
      {"gray.png", PngBomb(32767, 32767, PNG_COLOR_TYPE_GRAY),
       "32767 x 32767 pixels (needs 1.1 GB) is more than the limit of 268435456 pixels "
       "(--max-pixels)"},
      {"rgb.png", PngBomb(20000, 20000, PNG_COLOR_TYPE_RGB),
       "20000 x 20000 pixels (needs 1.2 GB) is more than the limit of 268435456 pixels "
       "(--max-pixels)"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"save", "estimate"}) {
      SCOPED_TRACE(std::string(command) + " " + c.name);
      WriteBytes(dir / c.name, c.png);
      std::vector<std::string> args = {command, dir / c.name};
      if (std::string(command) == "save") args.push_back(dir / "out.gif");
      const ToolRun run = RunTool(args, MemorySetup());
      EXPECT_EQ(run.status, kFailed);
      EXPECT_TRUE(Contains(run.err, std::string(c.name) + ": " + c.cause)) << run.err;
      EXPECT_LT(run.peakKilobytes - baseline, 64 * 1024);
      EXPECT_FALSE(Exists(dir / "out.gif"));
    }
  }
  // The bound is the option's, and a picture of exactly that many pixels passes.
  WritePngFixture(dir / "small.png", NoisePng(10));
  const ToolRun refused = RunTool({"estimate", "--max-pixels", "99", dir / "small.png"});
  EXPECT_EQ(refused.status, kFailed);
  EXPECT_TRUE(
      Contains(refused.err, "10 x 10 pixels (needs 100 bytes) is more than the limit of 99 pixels"))
      << refused.err;
  EXPECT_EQ(RunTool({"save", "--max-pixels", "100", dir / "small.png", dir / "out.gif"}).status, 0);
}

// A JPEG of a few hundred bytes whose header claims 16000 x 16000 gray
// pixels: save and estimate fail at its first damage, neither decoding the
// rows the data lacks nor filling the 256 MB the picture would take.
TEST(HostileLimitTest, AJpegClaimingFarMoreThanItHoldsFailsAtItsFirstDamage) {
  if (!ZEROV_HAVE_JPEG) GTEST_SKIP() << "built without libjpeg";
  ScratchDir dir;
  const int64_t baseline = BaselineKilobytes(dir);
  JpegFixture small{64, 48, 1, {}};
  for (uint8_t level : Noise(64 * 48)) small.samples.push_back(level);
  WriteBytes(dir / "claims.jpg", WithJpegSize(EncodeJpeg(small, 90), 16000, 16000));
  for (const char* command : {"save", "estimate"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, dir / "claims.jpg"};
    if (std::string(command) == "save") args.push_back(dir / "out.gif");
    const ToolRun run = RunTool(args, MemorySetup());
    EXPECT_EQ(run.status, kFailed);
    EXPECT_TRUE(Contains(run.err, "claims.jpg: damaged JPEG file (Corrupt JPEG data: premature end of data segment)"))
        << run.err;
    EXPECT_LT(run.peakKilobytes - baseline, 64 * 1024);
    EXPECT_FALSE(Exists(dir / "out.gif"));
  }
}

TEST(HostileLimitTest, JobsTogetherHoldNoMoreThanOnePictureAtTheLimit) {
  // Four 2048 x 2048 RGB canvases of 12.6 MB each on four threads, with the
  // limit at one of them: they take their turns.
  ScratchDir dir;
  const int64_t baseline = BaselineKilobytes(dir);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
  std::vector<std::string> args = {
      "open", "-j", "4", "--max-pixels", std::to_string(2048 * 2048), "-o", dir / "out"};
  for (int i = 0; i < 4; ++i) {
    const std::string name = dir / ("big" + std::to_string(i) + ".gif");
    WriteBytes(name, RgbCanvasBomb(2048, 2048));
    args.push_back(name);
  }
  const ToolRun run = RunTool(args, MemorySetup());
  ASSERT_EQ(run.status, 0) << run.err;
  const int64_t canvasKilobytes = int64_t{2048} * 2048 * 3 / 1024;
  RecordProperty("peakKilobytes", static_cast<int>(run.peakKilobytes));
  RecordProperty("baselineKilobytes", static_cast<int>(baseline));
  EXPECT_LT(run.peakKilobytes - baseline, canvasKilobytes * 2)
      << "peak " << run.peakKilobytes << " KB, baseline " << baseline << " KB";
  for (int i = 0; i < 4; ++i) {
    const PngContents png = ReadPngContents(dir / ("out/big" + std::to_string(i) + ".png"));
    EXPECT_TRUE(png.ok && png.width == 2048 && png.height == 2048) << i;
  }
}

// ------------------------------------------------------------------ inputs

TEST(HostileInputTest, InputsTheToolCannotReadSayWhy) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  const std::vector<uint8_t> gif = SimpleGif(6, 4, Pattern(24, 4));
  WritePngFixture(dir / "good.png", NoisePng(8));
  std::vector<uint8_t> cut = ReadBytes(dir / "good.png");
  cut.resize(cut.size() - 20);  // inside the image data
  WriteBytes(dir / "cut.png", cut);
  WriteBytes(dir / "empty.png", {});
  const std::string unseekable =
      "cannot open (it is a pipe, FIFO or terminal, and the GIF module needs a file it can seek "
      "in: "
      "save the data to a file first)";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the scratch folder
    bool stdinGif;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"gifFromAPipe", {"open", "/dev/stdin", "@/out.png"}, true, "/dev/stdin: " + unseekable},
      {"gifFromAFifo", {"info", "@/fifo"}, false, "fifo: " + unseekable},
      {"gifFolder",
       {"open", "@/folder", "@/out.png"},
       false,
       "folder: cannot open (it is a folder)"},
      {"gifFolderInfo", {"info", "@/folder"}, false, "folder: cannot open (it is a folder)"},
      {"pngFolder",
       {"save", "@/folder", "@/out.gif"},
       false,
       "folder: cannot open (it is a folder)"},
      {"pngCut",
       {"save", "@/cut.png", "@/out.gif"},
       false,
       "cut.png: truncated PNG file (it ends at byte " + std::to_string(cut.size()) + ")"},
      {"pictureEmpty", {"save", "@/empty.png", "@/out.gif"}, false, "empty.png: not a PNG or JPEG file"},
      {"pictureEmptyEstimate", {"estimate", "@/empty.png"}, false, "empty.png: not a PNG or JPEG file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(arg[0] == '@' ? dir.path() + arg.substr(1) : arg);
    ToolSetup setup;
    setup.stdinPipe = c.stdinGif;
    setup.input = gif;
    setup.timeoutSeconds = 10;
    const ToolRun run = RunTool(args, setup);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, kFailed);
    const auto lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(Contains(lines[0], c.cause)) << lines[0];
    EXPECT_FALSE(Exists(dir / "out.png"));
    EXPECT_FALSE(Exists(dir / "out.gif"));
  }
  // A PNG streams: it may come through a pipe.
  ToolSetup piped;
  piped.stdinPipe = true;
  piped.input = ReadBytes(dir / "good.png");
  const ToolRun saved = RunTool({"save", "/dev/stdin", dir / "out.gif"}, piped);
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_TRUE(Exists(dir / "out.gif"));
}

// ------------------------------------------------------------------ refusals

TEST(HostileRefusalTest, InfoShowsWhatARefusedFileDeclaresThenWhy) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<std::string> declared;  // lines that must be in the declaration
    std::string cause;
  };
  GifBuilder tall;  // taller than the host block's 16-bit rows
  tall.Header().Screen({32, 65312, FourColours(), 8, 0, 0}).Trailer();
  GifBuilder codeSize;  // a second image with an LZW code size the decoder has no room for
  codeSize.Header().Screen({4, 4, FourColours(), 8, 0, 0});
  EmptyImage(codeSize, 4, 4)
      .RawImageDescriptor(0, 0, 4, 4, 0)
      .CodeSize(12)
      .SubBlocks({{0}})
      .Trailer();
  GifBuilder interlacedLocal;  // an image past the bottom edge, with a local table, interlaced
  interlacedLocal.Header().Screen({8, 8, {}, 8, 0, 0}).RawImageDescriptor(0, 32760, 8, 8, 0xC1);
  interlacedLocal.Bytes(std::vector<uint8_t>(12, 7)).CodeSize(2).SubBlocks({{0}}).Trailer();
  std::vector<uint8_t> cut = SimpleGif(6, 4, Pattern(24, 4));
  cut.resize(cut.size() - 6);
  GifBuilder empty;
  empty.Header().Screen({0, 5, FourColours(), 8, 0, 0}).Trailer();
  const std::vector<Case> cases = {
      {"tall.gif",
       tall.bytes(),
       {"  logical screen: 32 x 65312, background index 0, aspect byte 0",
        "  global colour table: 4 entries (at byte 13)",
        "  images: 0 (0 interlaced, 0 with a local colour table, 0 transparent), 0 pixels in all"},
       "tall.gif: canvas 32 x 65312 exceeds the host's limit of 32767 pixels per side"},
      {"code.gif",
       codeSize.bytes(),
       {"  images: 2 (0 interlaced, 0 with a local colour table, 0 transparent), 32 pixels in all",
        "  image 1 at byte 25: 4 x 4 at 0,0, LZW code size 2",
        "  image 2 at byte 39: 4 x 4 at 0,0, LZW code size 12"},
       "code.gif: image 2 (at byte 39): LZW code size 12 is above the largest, 11"},
      {"bottom.gif",
       interlacedLocal.bytes(),
       {"  global colour table: none",
        "  image 1 at byte 13: 8 x 8 at 0,32760, local colour table of 4, interlaced, LZW code "
        "size 2"},
       "bottom.gif: image 1 (at byte 13): its bottom edge (top 32760 + height 8 = 32768) is past "
       "the "
       "host's limit of 32767"},
      {"cut.gif",
       cut,
       {"  image 1 at byte 25: 6 x 4 at 0,0, LZW code size 2, data cut short"},
       "cut.gif: truncated file: it ends at byte " + std::to_string(cut.size()) +
           ", inside the data of image 1 (at byte 25)"},
      {"empty.gif",
       empty.bytes(),
       {"  logical screen: 0 x 5, background index 0, aspect byte 0"},
       "empty.gif: empty canvas (0 x 5): neither the screen nor an image gives it a size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteBytes(dir / c.name, c.bytes);
    const ToolRun run = RunTool({"info", dir / c.name});
    EXPECT_EQ(run.status, kFailed);
    EXPECT_EQ(run.out.rfind(dir / c.name + ":\n", 0), 0u) << run.out;
    for (const auto& line : c.declared) EXPECT_TRUE(Contains(run.out, line + "\n")) << run.out;
    const auto lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(Contains(lines[0], c.cause)) << lines[0];
  }
}

}  // namespace
}  // namespace zerov::test
