// The tool as a process: the libraries it maps for each command, and what
// it writes whatever number of jobs shares its threads.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "png_fixture.h"

namespace zerov::test {
namespace {

constexpr bool kQuantizer = ZEROV_HAVE_QUANTIZER;

// The file names (without folders) of the shared objects a run of the tool
// mapped, as the system loader reports them (LD_DEBUG=files).
std::set<std::string> LoadedLibraries(const std::vector<std::string>& args, ToolRun* run) {
  *run = RunTool(args, {"LD_DEBUG=files"});
  std::set<std::string> loaded;
  std::istringstream lines(run->err);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("file=");
    const bool mapped = line.find("needed by") != std::string::npos ||
                        line.find("dynamically loaded by") != std::string::npos;
    if (at == std::string::npos || !mapped) continue;
    std::string name = line.substr(at + 5, line.find_first_of(" \t[", at + 5) - at - 5);
    loaded.insert(name.substr(name.rfind('/') + 1));
  }
  return loaded;
}

bool AnyStartsWith(const std::set<std::string>& names, const std::string& prefix) {
  for (const auto& name : names) {
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

// A process that converts GIFs to PNGs or reports on them maps the support
// library, zlib and the C library, and the module; the libraries only a
// save needs come with libzerov-codecs.so, on the save's first call into
// them. (The sanitizer builds keep the C++ runtime shared.)
TEST(ProcessTest, OnlyASaveMapsTheLibrariesOfASave) {
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  std::vector<std::string> saveOnly = {"libzerov-codecs.so", "libpng", "libimagequant", "libjpeg", "libgomp"};
  if (ZEROV_STATIC_CXX_RUNTIME) saveOnly.insert(saveOnly.end(), {"libstdc++", "libm.so", "libgcc_s"});
  const std::vector<std::vector<std::string>> lines = {
      {"info", dir / "in.gif"}, {"open", dir / "in.gif", dir / "out.png"}, {"modules"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(args[0]);
    ToolRun run;
    const std::set<std::string> loaded = LoadedLibraries(args, &run);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(loaded.count("ZEROV.ZKI"), 1u) << run.err;
    EXPECT_EQ(loaded.count("libPLUGIN.so"), 1u);
    for (const auto& library : saveOnly) EXPECT_FALSE(AnyStartsWith(loaded, library)) << library;
  }
  // A palette PNG takes libpng; an RGB one the quantizer as well.
  WritePngFixture(dir / "palette.png", MakePng(PNG_COLOR_TYPE_PALETTE, 8, 2, 2, {0, 1, 1, 0}, {{0, 0, 0}, {9, 9, 9}}));
  WritePngFixture(dir / "rgb.png", MakePng(PNG_COLOR_TYPE_RGB, 8, 2, 1, {255, 0, 0, 0, 0, 255}));
  struct Save {
    const char* input;
    std::vector<std::string> expected;
  };
  std::vector<Save> saves = {{"palette.png", {"libzerov-codecs.so", "libpng16.so.16"}}};
  if (kQuantizer) saves.push_back({"rgb.png", {"libzerov-codecs.so", "libpng16.so.16", "libimagequant.so.0"}});
  for (const Save& save : saves) {
    SCOPED_TRACE(save.input);
    ToolRun run;
    const std::set<std::string> loaded = LoadedLibraries({"save", dir / save.input, dir / "out.gif"}, &run);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& library : save.expected) EXPECT_EQ(loaded.count(library), 1u) << library;
  }
}

// Every library the loader looks for while zerov starts, reads a GIF and
// writes a PNG is where it first looks (LD_DEBUG=libs): the program has no
// run path, whose folders would be tried for every library before the
// system's, and the module's support library is taken from beside it by
// its full path.
TEST(ProcessTest, TheLoaderFindsEveryLibraryAtItsFirstTry) {
  ScratchDir dir;
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  const ToolRun run = RunTool({"open", dir / "in.gif", dir / "out.png"}, {"LD_DEBUG=libs"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.err);
  int tries = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("trying file=");
    if (at == std::string::npos) continue;
    ++tries;
    const std::string file = line.substr(at + 12);
    EXPECT_TRUE(Exists(file)) << "tried in vain: " << file;
  }
  EXPECT_GE(tries, 2);  // zlib and the C library, from the system's cache
}

// The tool copied without libzerov-codecs.so beside it still opens and
// reports on GIFs; a save stops as a missing library stops a program.
TEST(ProcessTest, WithoutTheCodecsHelperOnlyASaveFails) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  const std::string built = ZEROV_CLI_PATH;
  const std::string folder = built.substr(0, built.rfind('/'));
  for (const char* name : {"zerov", "ZEROV.ZKI", "libPLUGIN.so"}) {
    WriteBytes(dir / "bin/" + name, ReadBytes(folder + "/" + name));
  }
  ASSERT_EQ(chmod((dir / "bin/zerov").c_str(), 0755), 0);
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  ToolSetup setup;
  setup.program = dir / "bin/zerov";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", dir / "in.gif"}, {"open", dir / "in.gif", dir / "out.png"}}) {
    const ToolRun run = RunTool(args, setup);
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
  }
  const ToolRun save = RunTool({"save", dir / "out.png", dir / "out.gif"}, setup);
  EXPECT_EQ(save.status, 127);
  EXPECT_EQ(save.err, "zerov: error while loading shared libraries: " + dir.path() +
                          "/bin/libzerov-codecs.so: cannot open shared object file: No such file or directory\n");
  EXPECT_EQ(Others(dir, {"bin", "in.gif", "out.png"}), std::vector<std::string>{});
}

// A module given by --module with no support library beside it uses the
// one beside the tool, as the tool's own did when it linked the library.
TEST(ProcessTest, AModuleAloneUsesTheSupportLibraryBesideTheTool) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
  const std::string built = ZEROV_CLI_PATH;
  const std::string folder = built.substr(0, built.rfind('/'));
  for (const char* name : {"zerov", "libPLUGIN.so"}) WriteBytes(dir / "bin/" + name, ReadBytes(folder + "/" + name));
  ASSERT_EQ(chmod((dir / "bin/zerov").c_str(), 0755), 0);
  WriteBytes(dir / "elsewhere/ZEROV.ZKI", ReadBytes(folder + "/ZEROV.ZKI"));
  WriteBytes(dir / "in.gif", SimpleGif(6, 4, Pattern(24, 4)));
  ToolSetup setup;
  setup.program = dir / "bin/zerov";
  setup.env = {"LD_DEBUG=files"};
  const ToolRun run = RunTool({"info", dir / "in.gif", "--module", dir / "elsewhere/ZEROV.ZKI"}, setup);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "file=" + dir.path() + "/bin/libPLUGIN.so [0];  dynamically loaded by")) << run.err;
}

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

// A process that may start no thread (an account's process limit of 1
// counts threads) deflates the same strips on its own thread: the same
// bytes as with every deflating thread. The limit binds only a user other
// than root, one with no processes of its own.
TEST(ProcessTest, PngBytesDoNotDependOnWhetherThreadsCouldStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  WriteBytes(dir / "in.gif", RgbCanvasBomb(1024, 1024));
  const ToolRun free = RunTool({"open", dir / "in.gif", dir / "free.png"});
  ASSERT_EQ(free.status, 0) << free.err;
  ToolSetup setup;
  setup.processLimit = 1;
  setup.uid = setup.gid = 50000 + static_cast<int>(getpid() % 10000);
  // LeakSanitizer's check at exit needs a thread of its own.
  const char* asan = std::getenv("ASAN_OPTIONS");
  setup.env = {"ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"};
  const ToolRun limited = RunTool({"open", dir / "in.gif", dir / "limited.png"}, setup);
  ASSERT_EQ(limited.status, 0) << limited.err;
  const std::vector<uint8_t> expected = ReadBytes(dir / "free.png"), png = ReadBytes(dir / "limited.png");
  EXPECT_TRUE(png == expected) << png.size() << " bytes, " << expected.size() << " with threads";
}

}  // namespace
}  // namespace zerov::test
