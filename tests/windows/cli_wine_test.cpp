// zerov.exe under wine against the native zerov on the same inputs: the
// GIFs a save writes must be byte-identical, the PNGs an open writes must
// decode (with libpng) to the same pictures, and info, estimate and the
// failures of damaged GIFs must say the same. Skipped when the mingw build
// has not made zerov.exe.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/png.h"
#include "png_writer.h"
#include "support/gif_builder.h"
#include "support/sample_gifs.h"

namespace zerov::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The environment variable names the module, and the tool is expected in the same directory:
// a/b/module gives a/b/zerov.exe. An unset or empty variable falls back to the path set at build
// time.
fs::path WindowsTool() {
  const char* module = std::getenv("ZEROV_WINDOWS_MODULE");
  const fs::path path = module != nullptr && *module != '\0' ? fs::path(module) : fs::path(ZEROV_WINDOWS_MODULE_DEFAULT);
  return path.parent_path() / "zerov.exe";
}

// A file that cannot be opened gives an empty vector, not an error, so a caller that compares two
// results must first check that they are not empty.
Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The status stays -1 unless the command ended with a normal exit.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs `tool` with `arguments` in `dir` (inputs and outputs named relative
// to it, so that both tools print the same names), standard output sent as
// `stdoutRedirect` says.
ToolRun RunIn(const fs::path& dir, const std::string& tool, const std::string& arguments,
              const std::string& stdoutRedirect = ">stdout.txt") {
  const std::string command = "cd '" + dir.string() + "' && " + tool + " " + arguments + " " + stdoutRedirect +
                              " 2>stderr.txt";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const Bytes out = ReadBytes(dir / "stdout.txt"), err = ReadBytes(dir / "stderr.txt");
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  fs::remove(dir / "stdout.txt");
  fs::remove(dir / "stderr.txt");
  return run;
}

// Drops every carriage return, since Windows programs end text lines with CR LF where the native
// tool writes LF alone.
std::string WithoutCarriageReturns(std::string text) {
  std::string plain;
  for (char c : text) {
    if (c != '\r') plain.push_back(c);
  }
  return plain;
}

class WineTool : public ::testing::Test {
 protected:
  void SetUp() override {
    windowsTool_ = WindowsTool();
    // Skipping returns from SetUp at once, so root_ stays empty and no directory is made.
    if (!fs::exists(windowsTool_)) GTEST_SKIP() << "no " << windowsTool_.string() << " (build the mingw preset)";
    std::string pattern = (fs::temp_directory_path() / "zerov-wine-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string. The fresh name
    // keeps concurrent runs apart.
    root_ = mkdtemp(pattern.data());
    fs::create_directory(root_ / "native");
    fs::create_directory(root_ / "windows");
  }
  void TearDown() override {
    // Passing an error code keeps remove_all from throwing, so a failed cleanup does not fail the
    // test. The check for empty covers the skipped case.
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // The same command through both tools; outputs go to native/ or windows/.
  std::pair<ToolRun, ToolRun> Both(const std::string& arguments, bool writes = true,
                                   const std::string& stdoutRedirect = ">stdout.txt") {
    const ToolRun native = RunIn(root_, std::string("'") + ZEROV_CLI_PATH + "'", arguments + (writes ? " -o native" : ""),
                                 stdoutRedirect);
    const ToolRun windows = RunIn(root_, WindowsCommand(),
                              arguments + (writes ? " -o windows" : ""), stdoutRedirect);
    return {native, windows};
  }

  // The same command through both tools, each in a folder of its own
  // (native/, windows/) that the test has filled alike.
  std::pair<ToolRun, ToolRun> BothIn(const std::string& arguments) {
    return {RunIn(root_ / "native", std::string("'") + ZEROV_CLI_PATH + "'", arguments),
            RunIn(root_ / "windows", WindowsCommand(), arguments)};
  }
  std::string WindowsCommand() const {
    return std::string("'") + ZEROV_WINE_RUN + "' '" + windowsTool_.string() + "'";
  }

  fs::path windowsTool_;
  fs::path root_;
};

TEST_F(WineTool, OpenWritesTheSamePictures) {
  std::vector<std::string> names;
  for (const SampleGif& sample : SampleGifs()) {
    if (!sample.whole) continue;
    WriteBytes(root_ / (sample.name + ".gif"), sample.bytes);
    names.push_back(sample.name);
  }
  if (fs::exists(fs::path(ZEROV_SOURCE_DIR) / "samples/sample.gif")) {
    fs::copy_file(fs::path(ZEROV_SOURCE_DIR) / "samples/sample.gif", root_ / "sample.gif");
    names.push_back("sample");
  }
  std::string arguments = "open -j 1";
  for (const auto& name : names) arguments += " " + name + ".gif";
  const auto [native, windows] = Both(arguments);
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(windows.status, 0) << windows.err;
  EXPECT_EQ(WithoutCarriageReturns(windows.err), native.err);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    cli::PngPicture fromNative, fromWindows;
    std::string error;
    ASSERT_TRUE(cli::ReadPng((root_ / "native" / (name + ".png")).string(), 32767, &fromNative, &error)) << error;
    ASSERT_TRUE(cli::ReadPng((root_ / "windows" / (name + ".png")).string(), 32767, &fromWindows, &error)) << error;
    EXPECT_EQ(DifferenceBetween(fromWindows, fromNative), "");
  }
}

// A PNG of one channel whose samples cycle through `levels` values.
PngSpec LevelsPng(int colorType, int depth, int width, int height, int levels) {
  PngSpec png;
  png.colorType = colorType;
  png.bitDepth = depth;
  png.width = width;
  png.height = height;
  for (int i = 0; i < width * height; ++i) png.samples.push_back(static_cast<uint16_t>((i * 5 + i / 9) % levels));
  return png;
}

TEST_F(WineTool, SaveWritesTheSameGifs) {
  struct Input {
    const char* name;
    PngSpec spec;
  };
  std::vector<Input> inputs = {
      {"gray_8", LevelsPng(PNG_COLOR_TYPE_GRAY, 8, 100, 50, 256)},
      {"gray_1_bitmap", LevelsPng(PNG_COLOR_TYPE_GRAY, 1, 33, 17, 2)},
      {"gray_16", LevelsPng(PNG_COLOR_TYPE_GRAY, 16, 20, 20, 65536)},
      {"gray_4_interlaced", LevelsPng(PNG_COLOR_TYPE_GRAY, 4, 19, 13, 16)},
      {"palette_17", LevelsPng(PNG_COLOR_TYPE_PALETTE, 8, 7, 300, 17)},
      {"palette_4_transparent", LevelsPng(PNG_COLOR_TYPE_PALETTE, 4, 40, 30, 16)},
  };
  inputs[3].spec.interlaced = true;
  for (int i = 0; i < 17; ++i) inputs[4].spec.palette.push_back({static_cast<uint8_t>(i * 15), 7, static_cast<uint8_t>(255 - i)});
  for (int i = 0; i < 16; ++i) inputs[5].spec.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i * 16), 3});
  inputs[5].spec.paletteAlpha = {0, 255, 128};
  inputs[0].spec.pixelsPerMetreX = 2835;
  inputs[0].spec.pixelsPerMetreY = 5670;
  std::string arguments = "save -j 1";
  for (const Input& input : inputs) {
    ASSERT_TRUE(WritePngWithLibpng((root_ / (std::string(input.name) + ".png")).string(), input.spec));
    arguments += std::string(" ") + input.name + ".png";
  }
  const auto [native, windows] = Both(arguments);
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(windows.status, 0) << windows.err;
  EXPECT_EQ(WithoutCarriageReturns(windows.err), native.err);  // the transparency warning
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const Bytes fromNative = ReadBytes(root_ / "native" / (std::string(input.name) + ".gif"));
    ASSERT_FALSE(fromNative.empty());
    EXPECT_EQ(ReadBytes(root_ / "windows" / (std::string(input.name) + ".gif")), fromNative);
  }
}

// "-" through both tools: a GIF from standard input read in memory, a GIF
// for standard output assembled in a temporary file and copied into a
// pipe, a PNG streamed into a file; the same bytes and words from each.
TEST_F(WineTool, StandardInputAndOutputServeAlike) {
  GifBuilder gif;
  gif.Header().Screen({9, 4, SampleTable(8), 8, 0, 0}).Image(SampleImage(0, 0, 9, 4, 8)).Trailer();
  WriteBytes(root_ / "in.gif", gif.bytes());
  ASSERT_TRUE(WritePngWithLibpng((root_ / "in.png").string(), LevelsPng(PNG_COLOR_TYPE_GRAY, 8, 30, 20, 256)));
  const auto [nativeInfo, windowsInfo] = Both("info -", false, "<in.gif >stdout.txt");
  ASSERT_EQ(nativeInfo.status, 0) << nativeInfo.err;
  EXPECT_EQ(windowsInfo.status, 0) << windowsInfo.err;
  EXPECT_EQ(WithoutCarriageReturns(windowsInfo.out), nativeInfo.out);
  // Through a pipe, so that the GIF cannot be written where it stands.
  const auto [nativeSave, windowsSave] = Both("save - -", false, "<in.png | cat >stdout.txt");
  ASSERT_FALSE(nativeSave.out.empty()) << nativeSave.err;
  EXPECT_EQ(windowsSave.out, nativeSave.out) << windowsSave.err;
  const auto [nativeOpen, windowsOpen] = Both("open - -", false, "<in.gif >stdout.txt");
  ASSERT_EQ(nativeOpen.status, 0) << nativeOpen.err;
  EXPECT_EQ(windowsOpen.status, 0) << windowsOpen.err;
  WriteBytes(root_ / "native.png", Bytes(nativeOpen.out.begin(), nativeOpen.out.end()));
  WriteBytes(root_ / "windows.png", Bytes(windowsOpen.out.begin(), windowsOpen.out.end()));
  const auto open = [this](const char* name) {
    cli::PngPicture picture;
    std::string error;
    EXPECT_TRUE(cli::ReadPng((root_ / name).string(), 32767, &picture, &error)) << error;
    return picture.pixels;
  };
  EXPECT_EQ(open("windows.png"), open("native.png"));
}

// Damaged pictures go through the zlib PNG reader in zerov.exe and libpng
// natively: both refuse them in the same words, and with --salvage save the
// same GIFs with the same warnings; pixels past the palette are counted
// alike.
TEST_F(WineTool, DamagedPicturesSayAndSalvageTheSame) {
  // 16 palette entries, of which `entries` are kept.
  auto palettePng = [](int width, int height, size_t entries, bool interlaced) {
    PngSpec png = LevelsPng(PNG_COLOR_TYPE_PALETTE, 4, width, height, 16);
    png.interlaced = interlaced;
    for (size_t i = 0; i < entries; ++i) png.palette.push_back({static_cast<uint8_t>(i * 9), 40, static_cast<uint8_t>(255 - i)});
    return png;
  };
  ASSERT_TRUE(WritePngWithLibpng((root_ / "cut.png").string(), LevelsPng(PNG_COLOR_TYPE_GRAY, 8, 120, 90, 256)));
  Bytes cut = ReadBytes(root_ / "cut.png");
  cut.resize(cut.size() * 2 / 3);
  WriteBytes(root_ / "cut.png", cut);
  ASSERT_TRUE(WritePngWithLibpng((root_ / "crc.png").string(), palettePng(60, 40, 16, true)));
  Bytes crc = ReadBytes(root_ / "crc.png");
  const std::string idat = "IDAT";
  const auto at = std::search(crc.begin(), crc.end(), idat.begin(), idat.end());
  ASSERT_NE(at, crc.end());
  at[40] ^= 0x10;  // inside the image data: its CRC no longer matches
  WriteBytes(root_ / "crc.png", crc);
  ASSERT_TRUE(WritePngWithLibpng((root_ / "past.png").string(), palettePng(30, 20, 5, false)));

  const std::vector<std::string> lines = {"save -j 1 cut.png crc.png past.png", "save -j 1 --salvage cut.png crc.png"};
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const auto [native, windows] = Both(line);
    EXPECT_EQ(windows.status, native.status);
    EXPECT_EQ(WithoutCarriageReturns(windows.err), native.err);
    EXPECT_NE(native.err.find(line.find("--salvage") == std::string::npos ? "truncated PNG file" : "are made up"),
              std::string::npos)
        << native.err;
    for (const char* name : {"cut", "crc", "past"}) {
      const Bytes fromNative = ReadBytes(root_ / "native" / (std::string(name) + ".gif"));
      EXPECT_EQ(ReadBytes(root_ / "windows" / (std::string(name) + ".gif")), fromNative) << name;
    }
  }
}

// zerov.exe reads the module's version from its version block (the native
// module carries none, and the native tool says where its figure came
// from); built without the quantizer, it is MIT alone.
TEST_F(WineTool, VersionReadsTheModulesVersionBlock) {
  const auto [native, windows] = Both("--version", false);
  EXPECT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(windows.status, 0) << windows.err;
  const std::string out = WithoutCarriageReturns(windows.out);
  // Searching backwards from position 0 can match at the start alone, so this asks whether the
  // text begins with these lines.
  EXPECT_EQ(out.rfind("zerov 3.0.4\nmodule: ", 0), 0u) << out;
  EXPECT_NE(out.find("ZEROV.ZKI 3.0.4 (file version 3.0.64.77, product version 3.0.144.4)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("colour quantizer: not built in\nJPEG files: not read"), std::string::npos) << out;
  EXPECT_EQ(out.find("GPL"), std::string::npos) << out;
  EXPECT_NE(native.out.find("ZEROV.ZKI 3.0.4 (from its about box"), std::string::npos) << native.out;
}

// wine-run keeps its programs off any display: DialogBoxParamA fails there,
// the module's about call succeeds all the same, and zerov.exe must say that
// nothing was shown and fail. The native tool prints the texts.
// A window asked for without a display leaves the wine server's desktop
// unusable for as long as the server runs, so this runs in a wine prefix
// of its own (a server of its own), whose server is ended afterwards.
TEST_F(WineTool, AboutWithoutADisplayFailsSayingSo) {
  const ToolRun native = RunIn(root_, std::string("'") + ZEROV_CLI_PATH + "'", "about");
  EXPECT_EQ(native.status, 0) << native.err;
  EXPECT_NE(native.out.find("Graphics Interchange Format\n"), std::string::npos) << native.out;

  const std::string prefix = (root_ / "wineprefix").string();
  const ToolRun windows = RunIn(root_, "ZEROV_WINEPREFIX='" + prefix + "' '" + ZEROV_WINE_RUN + "' '" +
                                           windowsTool_.string() + "'", "about");
  const std::string wait = "WINEPREFIX='" + prefix + "' wineserver -k; WINEPREFIX='" + prefix + "' wineserver -w";
  EXPECT_EQ(std::system(wait.c_str()), 0);
  EXPECT_EQ(windows.status, 1) << windows.err;
  EXPECT_NE(WithoutCarriageReturns(windows.err)
                .find("ZEROV.ZKI: no display to show the about box on (the system opened no dialog)\n"),
            std::string::npos)
      << windows.err;
  EXPECT_EQ(windows.out, "");
}

TEST_F(WineTool, ReportsAndFailuresSayTheSame) {
  GifBuilder good;
  good.Header().Screen({9, 4, SampleTable(8), 8, 0, 17}).Image(SampleImage(0, 0, 9, 4, 8)).Trailer();
  WriteBytes(root_ / "good.gif", good.bytes());
  Bytes truncated = good.bytes();
  truncated.resize(truncated.size() - 6);
  WriteBytes(root_ / "truncated.gif", truncated);
  WriteBytes(root_ / "text.gif", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  // A bad LZW code in the upper image, an intact image below: salvageable.
  GifBuilder badCode;
  badCode.Header().Screen({4, 4, SampleTable(4), 8, 0, 0}).ImageDescriptor(SampleImage(0, 0, 4, 2, 4)).CodeSize(2);
  badCode.SubBlocks(SplitSubBlocks(PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}})));
  badCode.Image(SampleImage(0, 2, 4, 2, 4)).Trailer();
  WriteBytes(root_ / "bad_code.gif", badCode.bytes());
  ASSERT_TRUE(WritePngWithLibpng((root_ / "rgb.png").string(), [] {
    PngSpec png;
    png.colorType = PNG_COLOR_TYPE_RGB;
    png.width = 3;
    png.height = 2;
    png.samples.assign(18, 77);
    return png;
  }()));

  // Estimates: a picture encoded whole, and one of more pixels than that,
  // whose sample the Windows tool saves into a temporary file and the
  // native one into an anonymous file in memory.
  auto grayPng = [this](const char* name, int width, int height) {
    PngSpec png;
    png.colorType = PNG_COLOR_TYPE_GRAY;
    png.width = width;
    png.height = height;
    png.samples.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < png.samples.size(); ++i) {
      const size_t x = i % static_cast<size_t>(width), y = i / static_cast<size_t>(width);
      png.samples[i] = static_cast<uint16_t>((x * 3 + y * 5 + i % 7) & 0xFF);
    }
    return WritePngWithLibpng((root_ / name).string(), png);
  };
  ASSERT_TRUE(grayPng("small.png", 40, 30));
  ASSERT_TRUE(grayPng("sampled.png", 3000, 3000));

  struct Case {
    const char* name;
    std::string arguments;
    bool writes;
  };
  const std::vector<Case> cases = {
      {"info", "info good.gif truncated.gif", false},
      {"estimate", "estimate small.png sampled.png", false},
      {"open_damaged", "open -j 1 truncated.gif text.gif bad_code.gif", true},
      {"open_salvage", "open --salvage bad_code.gif", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [native, windows] = Both(c.arguments, c.writes);
    EXPECT_EQ(windows.status, native.status);
    EXPECT_EQ(WithoutCarriageReturns(windows.out), native.out);
    EXPECT_EQ(WithoutCarriageReturns(windows.err), native.err);
  }
  // An RGB picture: the native tool reduces it to a palette; zerov.exe,
  // built without the quantizer (it has no mingw package), refuses it and
  // says why.
  for (const Case& c : {Case{"estimate_rgb", "estimate rgb.png", false}, Case{"save_rgb", "save rgb.png", true}}) {
    SCOPED_TRACE(c.name);
    const auto [native, windows] = Both(c.arguments, c.writes);
    EXPECT_EQ(native.status, 0) << native.err;
    EXPECT_EQ(windows.status, 1);
    EXPECT_EQ(WithoutCarriageReturns(windows.err),
              "zerov: rgb.png: an RGB picture needs the colour quantizer, and this zerov was built without it "
              "(libimagequant); save a palette, gray or 1-bit picture instead\n");
  }
  // Standard output closed: the report that could not be written is said
  // lost, as natively.
  {
    SCOPED_TRACE("info with standard output closed");
    const auto [native, windows] = Both("info good.gif", false, ">&-");
    EXPECT_EQ(native.status, 1);
    EXPECT_EQ(windows.status, native.status);
    EXPECT_EQ(WithoutCarriageReturns(windows.err), native.err);
  }
  cli::PngPicture a, b;
  std::string error;
  ASSERT_TRUE(cli::ReadPng((root_ / "native/bad_code.png").string(), 32767, &a, &error)) << error;
  ASSERT_TRUE(cli::ReadPng((root_ / "windows/bad_code.png").string(), 32767, &b, &error)) << error;
  EXPECT_EQ(DifferenceBetween(b, a), "");
}

// What the tool refuses to write over, or warns of when it replaces, is the
// same on both: a read-only file is kept (a rename would replace it, a
// Windows move would not), a name for another image format is a usage
// error, and the other links of a replaced file keep the old picture.
TEST_F(WineTool, OutputsRefusedOrWarnedOfAlike) {
  GifBuilder good;
  good.Header().Screen({3, 2, SampleTable(4), 8, 0, 0}).Image(SampleImage(0, 0, 3, 2, 4)).Trailer();
  for (const char* side : {"native", "windows"}) {
    const fs::path dir = root_ / side;
    WriteBytes(dir / "good.gif", good.bytes());
    WriteBytes(dir / "read-only.png", {'o', 'l', 'd'});
    fs::permissions(dir / "read-only.png", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    WriteBytes(dir / "linked.png", {'o', 'l', 'd'});
    fs::create_hard_link(dir / "linked.png", dir / "other-name.png");
    WriteBytes(dir / "b.gif", {'o', 'l', 'd'});
  }
  struct Case {
    const char* arguments;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"open good.gif read-only.png", 1, "zerov: read-only.png: cannot write over a read-only file (Permission denied)\n"},
      {"open good.gif b.gif", 2,
       "zerov: b.gif: the name says GIF, but open writes PNG (give it a .png name, or none)\n"},
      {"open good.gif linked.png", 0, "zerov: warning: linked.png had 1 other link; it keeps the old picture\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto [native, windows] = BothIn(c.arguments);
    EXPECT_EQ(native.status, c.status);
    EXPECT_EQ(native.err, c.err);
    EXPECT_EQ(windows.status, c.status);
    EXPECT_EQ(WithoutCarriageReturns(windows.err), c.err);
  }
  for (const char* side : {"native", "windows"}) {
    SCOPED_TRACE(side);
    const fs::path dir = root_ / side;
    EXPECT_EQ(ReadBytes(dir / "read-only.png"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(fs::status(dir / "read-only.png").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(ReadBytes(dir / "b.gif"), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(ReadBytes(dir / "other-name.png"), (Bytes{'o', 'l', 'd'}));
    EXPECT_NE(ReadBytes(dir / "linked.png"), (Bytes{'o', 'l', 'd'}));
  }
}

// Windows compares names without case, and opens a device for a device's
// name in any folder: outputs that clash only there, and device names, are
// refused by zerov.exe, where the native tool writes files.
TEST_F(WineTool, NamesOnlyWindowsCannotWriteAreRefusedThere) {
  GifBuilder good;
  good.Header().Screen({3, 2, SampleTable(4), 8, 0, 0}).Image(SampleImage(0, 0, 3, 2, 4)).Trailer();
  for (const char* side : {"native", "windows"}) {
    fs::create_directories(root_ / side / "x");
    fs::create_directories(root_ / side / "out");
    WriteBytes(root_ / side / "A.gif", good.bytes());
    WriteBytes(root_ / side / "x" / "a.gif", good.bytes());
  }
  PngSpec gray;
  gray.colorType = PNG_COLOR_TYPE_GRAY;
  gray.width = 2;
  gray.height = 2;
  gray.samples = {0, 80, 160, 240};
  ASSERT_TRUE(WritePngWithLibpng((root_ / "windows/gray.png").string(), gray));
  const auto [native, windows] = BothIn("open -j 2 A.gif x/a.gif -o out");
  EXPECT_EQ(native.status, 0) << native.err;
  EXPECT_TRUE(fs::exists(root_ / "native/out/A.png") && fs::exists(root_ / "native/out/a.png"));
  EXPECT_EQ(windows.status, 2);
  EXPECT_EQ(WithoutCarriageReturns(windows.err), "zerov: out\\a.png: would be written for both A.gif and x/a.gif\n");
  EXPECT_TRUE(fs::is_empty(root_ / "windows/out"));

  struct Case {
    const char* arguments;
    const char* output;
    const char* device;
  };
  const Case cases[] = {
      {"open A.gif nul", "nul", "NUL"},          {"open A.gif NUL.png", "NUL.png", "NUL"},
      {"open A.gif aux.png", "aux.png", "AUX"},  {"open A.gif con", "con", "CON"},
      {"open A.gif Com1.png", "Com1.png", "COM1"}, {"open A.gif lpt9", "lpt9", "LPT9"},
      {"save gray.png prn.gif", "prn.gif", "PRN"},  {"open A.gif out/nul.png", "out/nul.png", "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = RunIn(root_ / "windows", WindowsCommand(), c.arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(WithoutCarriageReturns(run.err), std::string("zerov: ") + c.output +
                                                   ": refusing to write there: Windows takes the name for its "
                                                   "device " + c.device + " (give another name)\n");
  }
  EXPECT_TRUE(fs::is_empty(root_ / "windows/out"));
}

}  // namespace
}  // namespace zerov::test
