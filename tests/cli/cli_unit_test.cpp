// The tool's command-line parsing, path spelling and host-image conversions.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <stdlib.h>

// <cstdio> first: jpeglib.h uses FILE without including it.
#include <cstdio>

#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "convert.h"
#include "host/results.h"
#include "gif_structure.h"
#include "system/file_stream.h"
#include "image_convert.h"
#include "picture/jpeg.h"
#include "job.h"
#include "system/paths.h"
#include "quoting.h"
#include "read_diagnosis.h"
#include "system/system.h"
#include "support/gif_builder.h"

namespace zerov::cli {
namespace {

bool Parse(std::vector<std::string> args, CommandLine* line, std::string* error) {
  args.insert(args.begin(), "zerov");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), line, error);
}

// A line the parser takes, and what it reads from it.
struct Accepted {
  std::vector<std::string> args;
  Command command;
  std::vector<std::string> inputs;
  std::string output, outputDir, modulePath;
  int threads;
  bool salvage;
  int64_t maxPixels;
};

const int64_t kDefault = int64_t{1} << 28;  // --max-pixels when none is given

void ExpectAccepted(const Accepted& c) {
  SCOPED_TRACE(::testing::PrintToString(c.args));
  CommandLine line;
  std::string error;
  ASSERT_TRUE(Parse(c.args, &line, &error)) << error;
  EXPECT_EQ(line.command, c.command);
  EXPECT_EQ(line.inputs, c.inputs);
  EXPECT_EQ(line.output, c.output);
  EXPECT_EQ(line.outputDir, c.outputDir);
  EXPECT_EQ(line.modulePath, c.modulePath);
  EXPECT_EQ(line.threads, c.threads);
  EXPECT_EQ(line.salvage, c.salvage);
  EXPECT_EQ(line.maxPixels, c.maxPixels);
}

TEST(CommandLineTest, AcceptsEachFormOfTheOptions) {
  const Accepted cases[] = {
      {{"open", "a.gif", "b.png"}, Command::kOpen, {"a.gif"}, "b.png", "", "", 0, false, kDefault},
      {{"open", "--salvage", "a.gif", "b.png", "--max-pixels", "99"}, Command::kOpen, {"a.gif"},
       "b.png", "", "", 0, true, 99},
      {{"open", "a.gif", "c.gif", "-o", "out", "-j", "3"}, Command::kOpen, {"a.gif", "c.gif"}, "",
       "out", "", 3, false, kDefault},
      {{"save", "-j4", "--output-dir=out", "a.png"}, Command::kSave, {"a.png"}, "", "out", "", 4,
       false, kDefault},
      {{"info", "--max-pixels=7", "a.gif", "b.gif"}, Command::kInfo, {"a.gif", "b.gif"}, "", "", "",
       0, false, 7},
      {{"estimate", "--module", "m.zki", "a.png"}, Command::kEstimate, {"a.png"}, "", "", "m.zki", 0,
       false, kDefault},
      // Every command that reads a file that may be damaged takes --salvage.
      {{"save", "--salvage", "a.jpg", "b.gif"}, Command::kSave, {"a.jpg"}, "b.gif", "", "", 0, true, kDefault},
      {{"estimate", "a.png", "--salvage"}, Command::kEstimate, {"a.png"}, "", "", "", 0, true, kDefault},
      {{"info", "--salvage", "a.gif"}, Command::kInfo, {"a.gif"}, "", "", "", 0, true, kDefault},
      // A leading dash after "--" is a file name.
      {{"save", "--", "-a.png", "-b.gif"}, Command::kSave, {"-a.png"}, "-b.gif", "", "", 0, false,
       kDefault},
      {{"modules"}, Command::kModules, {}, "", "", "", 0, false, kDefault},
      // `info --module` asks what the module registers, with or without a path.
      {{"info", "--module"}, Command::kModules, {}, "", "", "", 0, false, kDefault},
      {{"info", "--module", "m.zki"}, Command::kModules, {}, "", "", "m.zki", 0, false, kDefault},
      {{"about"}, Command::kAbout, {}, "", "", "", 0, false, kDefault},
      {{"--help"}, Command::kHelp, {}, "", "", "", 0, false, kDefault},
      // File names CLI11 could read as something else: a list in brackets,
      // a lone dash, a command's name.
      {{"info", "[a.gif,b.gif]", "-", "save"}, Command::kInfo, {"[a.gif,b.gif]", "-", "save"}, "", "", "", 0,
       false, kDefault},
      // A value is the next word, whatever it looks like.
      {{"info", "a.gif", "--module", "--salvage"}, Command::kInfo, {"a.gif"}, "", "", "--salvage", 0, false,
       kDefault},
      {{"save", "a.png", "-o", "--"}, Command::kSave, {"a.png"}, "", "--", "", 0, false, kDefault},
      // Only the first "--" ends the options.
      {{"info", "--", "--", "-a.gif"}, Command::kInfo, {"--", "-a.gif"}, "", "", "", 0, false, kDefault},
      // Help asked for before a mistake is help.
      {{"open", "--help", "-j", "0"}, Command::kHelp, {}, "", "", "", 0, false, kDefault},
      {{"open", "--help", "-j"}, Command::kHelp, {}, "", "", "", 0, false, kDefault},
      {{"about", "-h", "extra.gif"}, Command::kHelp, {}, "", "", "", 0, false, kDefault},
      // The last of a repeated option counts.
      {{"save", "a.png", "-o", "x", "--output-dir", "y", "-j2", "-j", "3"}, Command::kSave, {"a.png"}, "", "y",
       "", 3, false, kDefault},
  };
  for (const auto& c : cases) ExpectAccepted(c);
}

// Spellings the tool refused before CLI11 read its line, and what they mean
// now.
TEST(CommandLineTest, TakesTheSpellingsCLI11Reads) {
  const Accepted cases[] = {
      {{"open", "a.gif", "-odir"}, Command::kOpen, {"a.gif"}, "", "dir", "", 0, false, kDefault},
      {{"open", "a.gif", "-o=d"}, Command::kOpen, {"a.gif"}, "", "=d", "", 0, false, kDefault},
      // After "NAME=" with nothing more, the value is the next word.
      {{"open", "a.gif", "-o", "d", "--jobs=", "4"}, Command::kOpen, {"a.gif"}, "", "d", "", 4, false,
       kDefault},
      {{"open", "a.gif", "b.png", "--salvage=true"}, Command::kOpen, {"a.gif"}, "b.png", "", "", 0, true,
       kDefault},
      // A word after a dash that CLI11 cannot read as an option's name.
      {{"open", "-5", "b.png"}, Command::kOpen, {"-5"}, "b.png", "", "", 0, false, kDefault},
      {{"open", "---x", "b.png"}, Command::kOpen, {"---x"}, "b.png", "", "", 0, false, kDefault},
      // Help is read as soon as it is met: inside "-hx", before any value
      // is checked, even after a word that is no command.
      {{"open", "a.gif", "b.png", "-hx"}, Command::kHelp, {}, "", "", "", 0, false, kDefault},
      {{"open", "-j", "0", "--help"}, Command::kHelp, {}, "", "", "", 0, false, kDefault},
      {{"convert", "-h"}, Command::kHelp, {}, "", "", "", 0, false, kDefault},
      // "++" ends the command's words, so a file of that name follows "--".
      {{"info", "a.gif", "++"}, Command::kInfo, {"a.gif"}, "", "", "", 0, false, kDefault},
      {{"info", "--", "++"}, Command::kInfo, {"++"}, "", "", "", 0, false, kDefault},
  };
  for (const auto& c : cases) ExpectAccepted(c);
}

TEST(CommandLineTest, RefusesMalformedLinesWithAReason) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"convert", "a.gif"},
      {"open", "a.gif"},                      // no output
      {"open", "a.gif", "b.gif", "c.png"},    // several inputs without -o
      {"open", "a.gif", "-o"},                // -o without its folder
      {"open", "a.gif", "-o", "d", "-j", "0"},
      {"open", "a.gif", "-o", "d", "-j", "many"},
      {"open", "a.gif", "b.png", "--max-pixels", "-5"},
      {"open", "a.gif", "b.png", "--max-pixels", "12abc"},
      {"open", "a.gif", "b.png", "--frobnicate"},
      {"about", "--salvage"},  // salvage is for reading
      {"info", "a.gif", "-o", "d"},
      {"estimate"},
      {"about", "extra.gif"},
      {"open", "a.gif", "b.png", "--module"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    CommandLine line;
    std::string error;
    EXPECT_FALSE(Parse(args, &line, &error));
    EXPECT_FALSE(error.empty());
  }
}

// --colors, --dither and --background: save and estimate only, each value
// checked against its range.
TEST(CommandLineTest, QuantizerOptionsGoWithSaveAndEstimate) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // "" when accepted
    int colors;
    float dither;
    std::array<uint8_t, 3> background;
  };
  const std::array<uint8_t, 3> white = {255, 255, 255};
  const std::string colors = "--colors needs a number of colours from 2 to 256";
  const std::string dither = "--dither needs a level from 0 to 1";
  const std::string background =
      "--background needs a colour: #RRGGBB, #RGB or one of white, black, gray, red, green, blue, yellow, "
      "cyan, magenta";
  const Case cases[] = {
      {{"save", "a.png", "b.gif"}, "", 256, 1.0f, white},
      {{"save", "a.png", "b.gif", "--colors", "2", "--dither", "0"}, "", 2, 0.0f, white},
      {{"estimate", "a.png", "--colors=256", "--dither=.25", "--background", "#FF8000"}, "", 256, 0.25f,
       {255, 128, 0}},
      {{"save", "a.png", "b.gif", "--background", "#08f"}, "", 256, 1.0f, {0, 136, 255}},
      {{"save", "a.png", "b.gif", "--background", "Black", "--dither", "1.0"}, "", 256, 1.0f, {0, 0, 0}},
      {{"save", "a.png", "b.gif", "--colors", "1"}, colors, 0, 0, white},
      {{"save", "a.png", "b.gif", "--colors", "257"}, colors, 0, 0, white},
      {{"save", "a.png", "b.gif", "--colors", "16x"}, colors, 0, 0, white},
      {{"save", "a.png", "b.gif", "--dither", "1.5"}, dither, 0, 0, white},
      {{"save", "a.png", "b.gif", "--dither", "-0.1"}, dither, 0, 0, white},
      {{"save", "a.png", "b.gif", "--dither", "nan"}, dither, 0, 0, white},
      {{"save", "a.png", "b.gif", "--dither", "0.5s"}, dither, 0, 0, white},
      {{"save", "a.png", "b.gif", "--background", "#12345"}, background, 0, 0, white},
      {{"save", "a.png", "b.gif", "--background", "#12345g"}, background, 0, 0, white},
      {{"save", "a.png", "b.gif", "--background", "purple"}, background, 0, 0, white},
      {{"open", "a.gif", "b.png", "--colors", "16"}, "--colors does not apply to 'open'", 0, 0, white},
      {{"info", "a.gif", "--background", "black"}, "--background does not apply to 'info'", 0, 0, white},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine line;
    std::string error;
    const bool accepted = Parse(c.args, &line, &error);
    EXPECT_EQ(error, c.error);
    if (!accepted || !c.error.empty()) continue;
    EXPECT_EQ(line.colors, c.colors);
    EXPECT_EQ(line.dither, c.dither);
    EXPECT_EQ(line.background, c.background);
  }
}

TEST(CommandLineTest, PixelLimitsGoWithTheCommandsTheyBound) {
  struct Case {
    std::vector<std::string> args;
    bool accepted;
    int64_t maxPixels, maxTotalPixels;
  };
  const int64_t kPixels = int64_t{1} << 28, kTotal = int64_t{1} << 34;
  const Case cases[] = {
      {{"open", "a.gif", "b.png", "--max-total-pixels", "5000"}, true, kPixels, 5000},
      {{"info", "--max-total-pixels=77", "--max-pixels=9", "a.gif"}, true, 9, 77},
      {{"save", "--max-pixels", "12", "a.png", "b.gif"}, true, 12, kTotal},
      {{"estimate", "--max-pixels", "3", "a.png"}, true, 3, kTotal},
      {{"save", "a.png", "b.gif", "--max-total-pixels", "5"}, false, 0, 0},  // a save reads no GIF
      {{"estimate", "a.png", "--max-total-pixels", "5"}, false, 0, 0},
      {{"open", "a.gif", "b.png", "--max-total-pixels", "0"}, false, 0, 0},
      {{"about", "--max-pixels", "5"}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine line;
    std::string error;
    ASSERT_EQ(Parse(c.args, &line, &error), c.accepted) << error;
    if (!c.accepted) continue;
    EXPECT_EQ(line.maxPixels, c.maxPixels);
    EXPECT_EQ(line.maxTotalPixels, c.maxTotalPixels);
  }
}

// -q and -v before the command and after it, the last one counting; help
// for the tool or for one command however it is asked for.
TEST(CommandLineTest, ReadsVerbosityAndWhoseHelpIsAsked) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    Verbosity verbosity;
    std::string helpCommand;
  };
  const Case cases[] = {
      {{"info", "a.gif"}, Command::kInfo, Verbosity::kNormal, ""},
      {{"-q", "info", "a.gif"}, Command::kInfo, Verbosity::kQuiet, ""},
      {{"info", "a.gif", "--verbose"}, Command::kInfo, Verbosity::kVerbose, ""},
      {{"-q", "info", "-v", "a.gif"}, Command::kInfo, Verbosity::kVerbose, ""},
      {{"-v", "-q", "open", "a.gif", "b.png"}, Command::kOpen, Verbosity::kQuiet, ""},
      {{"save", "-v", "a.png", "-q", "b.gif"}, Command::kSave, Verbosity::kQuiet, ""},
      {{"estimate", "-qv", "a.png"}, Command::kEstimate, Verbosity::kVerbose, ""},
      {{"about", "-vq"}, Command::kAbout, Verbosity::kQuiet, ""},
      {{"help"}, Command::kHelp, Verbosity::kNormal, ""},
      {{"help", "help"}, Command::kHelp, Verbosity::kNormal, ""},
      {{"help", "save"}, Command::kHelp, Verbosity::kNormal, "save"},
      {{"save", "--help"}, Command::kHelp, Verbosity::kNormal, "save"},
      {{"estimate", "a.png", "-h", "-j"}, Command::kHelp, Verbosity::kNormal, "estimate"},
      {{"-q", "--help", "open"}, Command::kHelp, Verbosity::kQuiet, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine line;
    std::string error;
    ASSERT_TRUE(Parse(c.args, &line, &error)) << error;
    EXPECT_EQ(line.command, c.command);
    EXPECT_EQ(line.verbosity, c.verbosity);
    EXPECT_EQ(line.helpCommand, c.helpCommand);
  }
}

// Each mistake and the words it is refused in. An option is named by its
// long name, whichever name was typed: CLI11 does not say which.
TEST(CommandLineTest, RefusesEachMistakeInItsOwnWords) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string jobs = "--jobs needs a number of threads from 1 to 1024";
  const Case cases[] = {
      {{}, "no command given"},
      {{"convert", "a.gif"}, "unknown command 'convert'"},
      // Options follow the command.
      {{"--module", "m.zki", "open", "a.gif", "b.png"}, "unknown command '--module'"},
      {{"open", "a.gif"}, "'open' takes IN OUT, or several inputs with -o FOLDER"},
      {{"estimate"}, "'estimate' needs at least one file"},
      {{"about", "extra.gif"}, "'about' takes no files"},
      {{"open", "a.gif", "b.png", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"open", "a.gif", "b.png", "--version"}, "unknown option '--version'"},  // zerov's own, not a command's
      {{"info", "a.gif", "-j4"}, "--jobs does not apply to 'info'"},
      {{"info", "a.gif", "-o"}, "--output-dir does not apply to 'info'"},  // the line ends before its value
      {{"modules", "--salvage"}, "--salvage does not apply to 'modules'"},
      {{"open", "a.gif", "b.png", "--jobs", "0"}, jobs},
      {{"open", "a.gif", "b.png", "-j", "x", "-j", "3"}, jobs},  // every value is checked, not the last alone
      {{"open", "a.gif", "b.png", "-j"}, jobs},                  // the line ends before its value
      {{"open", "a.gif", "--output-dir", ""}, "--output-dir needs a folder"},
      {{"info", "a.gif", "--max-total-pixels=-3"}, "--max-total-pixels needs a positive number of pixels"},
      {{"estimate", "a.png", "--module"}, "--module needs a path"},
      {{"open", "a.gif", "b.png", "--module", ""}, "--module needs a path"},
      {{"open", "a.gif", "b.png", "--salvage=1"}, "--salvage takes no value"},
      {{"info", "++", "a.gif"}, "'++' ends the command, 'a.gif' is left over (a file named ++ goes after --)"},
      // "-" is standard input once, and no folder.
      {{"info", "-", "a.gif", "-"}, "'-' (standard input) is given twice; it can be read only once"},
      {{"open", "-", "a.gif", "-o", "d"},
       "-o DIR names each output after its input, and '-' (standard input) has no name: convert it alone, as - OUT"},
      {{"save", "a.png", "b.png", "-o", "-"},
       "-o needs a folder, and '-' is standard output (a folder named - is ./-)"},
      // Help for one command.
      {{"help", "nosuch"}, "unknown command 'nosuch'"},
      {{"help", "open", "save"}, "'help' takes one command"},
      {{"info", "a.gif", "--quiet=yes"}, "--quiet takes no value"},
      // A mistake the tool has no words of its own for: CLI11's.
      {{"open", "a.gif", "b.png", "--module="}, "--module: 1 required PATH missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLine line;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &line, &error));
    EXPECT_EQ(error, c.error);
  }
}

// The progress line: the file, its rows (or the files), speed and time
// left once they mean something, and never wider than the terminal.
TEST(ProgressLineTest, ShowsFileRowsSpeedAndTimeLeft) {
  struct Case {
    const char* what;
    ProgressFigures figures;
    std::vector<std::string> parts;  // in this order
  };
  const std::string longName = std::string(60, 'n') + ".gif";
  const Case cases[] = {
      {"before half a second: no estimate", {0, "photo.png", 0, 1, 3, 600, 0.1, ""},
       {"photo.png  [", "]   0%    3/600 rows     -- rows/s    -- left"}},
      {"a fifth in two seconds: eight to go", {200, "photo.png", 0, 1, 120, 600, 2.0, ""},
       {"photo.png  [", "]  20%  120/600 rows     60 rows/s  0:08 left"}},
      {"a thousandth in four seconds: over an hour left", {1, "a.gif", 0, 1, 20000, 20000000, 4.0, ""},
       {"a.gif  [", "]   0%     20000/20000000 rows   5000 rows/s  1:06:36 left"}},
      {"several files: files done instead of rows", {500, "b.gif", 3, 10, 50000, 100000, 2.0, ""},
       {"b.gif  [", "]  50%   3/10 files    25k rows/s  0:02 left"}},
      {"a long name narrows the bar, then is cut from the front", {1000, longName, 1, 1, 9, 9, 1.0, ""},
       {"...nnnn", "nnnn.gif  [##########] 100%  9/9 rows      9 rows/s  0:00 left"}},
      {"a phase follows the name, without a speed", {300, "photo.png", 0, 1, 900, 3000, 1.0, "quantizing"},
       {"photo.png: quantizing  [", "]  30%   900/3000 rows  0:02 left"}},
      {"a long name is cut, its phase kept", {300, longName, 0, 1, 900, 3000, 1.0, "quantizing"},
       {"...nnnn", "nnnn.gif: quantizing  [", "]  30%   900/3000 rows  0:02 left"}},
  };
  constexpr size_t kWidth = 79;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = ProgressLine(c.figures, kWidth);
    EXPECT_LE(line.size(), kWidth) << line;
    size_t at = 0;
    for (const std::string& part : c.parts) {
      at = line.find(part, at);
      ASSERT_NE(at, std::string::npos) << "'" << part << "' in " << line;
    }
    // The bar is filled in proportion, to within one mark.
    const size_t open = line.find("  [") + 3, close = line.find(']', open);
    const std::string bar = line.substr(open, close - open);
    const double filled = static_cast<double>(std::count(bar.begin(), bar.end(), '#'));
    EXPECT_NEAR(filled / static_cast<double>(bar.size()), c.figures.permille / 1000.0, 1.0 / bar.size()) << line;
    EXPECT_GE(bar.size(), 10u) << line;
  }
}

TEST(PathsTest, NamesOutputsAfterInputs) {
  struct Case {
    std::string path, base, folder, withPng, extension;
  };
  const Case cases[] = {
      {"a.gif", "a.gif", ".", "a.png", ".gif"},
      {"dir/sub/pic.GIF", "pic.GIF", "dir/sub", "dir/sub/pic.png", ".GIF"},
      {"dir.v2/noext", "noext", "dir.v2", "dir.v2/noext.png", ""},  // a dot in the folder is no extension
      {".hidden", ".hidden", ".", ".hidden.png", ""},
      {"/top.gif", "top.gif", "/", "/top.png", ".gif"},
      {"two.tar.gif", "two.tar.gif", ".", "two.tar.png", ".gif"},
      {"dot.", "dot.", ".", "dot.png", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BaseName(c.path), c.base);
    EXPECT_EQ(DirectoryOf(c.path), c.folder);
    EXPECT_EQ(ReplaceExtension(c.path, ".png"), c.withPng);
    EXPECT_EQ(ExtensionOf(c.path), c.extension);
  }
  EXPECT_EQ(JoinPath("out", "a.png"), "out/a.png");
  EXPECT_EQ(JoinPath("out/", "a.png"), "out/a.png");
}

// Windows opens the device for these names in any folder and with any
// extension; the tool must know them on every platform it is built for.
TEST(PathsTest, KnowsTheWindowsDeviceNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"nul", "NUL"},         {"NUL.png", "NUL"},      {"aux.png", "AUX"},     {"con", "CON"},
      {"Prn.gif", "PRN"},     {"com1", "COM1"},        {"COM9.txt", "COM9"},   {"lpt1.png", "LPT1"},
      {"LpT9", "LPT9"},       {"nul.tar.gz", "NUL"},   {"dir/aux.png", "AUX"}, {"nul .png", "NUL"},
      {"com0", ""},           {"com10", ""},           {"lpt", ""},            {"null.png", ""},
      {"nul2.png", ""},       {"anul.png", ""},        {"con/a.png", ""},      {".nul", ""},
      {"console.png", ""},    {"aux_.png", ""},
  };
  for (const auto& [name, device] : cases) EXPECT_EQ(WindowsDeviceOf(name), device) << name;
}

// An output named for one image format is not given another's bytes; the
// outputs the tool names itself (-o) always fit.
TEST(PlanTest, AnOutputNamedForAnotherImageFormatIsRefused) {
  struct Case {
    Command command;
    std::string output;
    std::string named;  // the format the refusal names; "" when the plan is made
  };
  const Case cases[] = {
      {Command::kOpen, "b.gif", "GIF"},      {Command::kOpen, "dir/B.GIF", "GIF"},
      {Command::kSave, "p2.png", "PNG"},     {Command::kSave, "photo.Jpg", "JPEG"},
      {Command::kOpen, "x.jpeg", "JPEG"},    {Command::kOpen, "x.bmp", "BMP"},
      {Command::kSave, "x.tif", "TIFF"},     {Command::kSave, "x.TIFF", "TIFF"},
      {Command::kOpen, "x.webp", "WebP"},    {Command::kOpen, "x.ppm", "PPM"},
      {Command::kSave, "x.pgm", "PGM"},      {Command::kOpen, "x.PNG", ""},
      {Command::kSave, "x.Gif", ""},         {Command::kOpen, "noext", ""},
      {Command::kOpen, "x.data", ""},
      {Command::kOpen, ".gif", ""},         // a hidden file's name, no extension
      {Command::kOpen, "pic.gif.png", ""},  // only the last extension counts
      {Command::kOpen, "gif.d/out", ""},    // nor does a folder's
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const bool open = c.command == Command::kOpen;
    CommandLine line;
    line.command = c.command;
    line.inputs = {open ? "in.gif" : "in.png"};
    line.output = c.output;
    std::vector<Conversion> plan;
    std::string error;
    const bool planned = PlanConversions(line, open ? ".png" : ".gif", {}, &plan, &error);
    EXPECT_EQ(planned, c.named.empty());
    if (planned) {
      ASSERT_EQ(plan.size(), 1u);
      EXPECT_EQ(plan[0].output, c.output);
    } else {
      EXPECT_EQ(error, c.output + ": the name says " + c.named + ", but " +
                           (open ? "open writes PNG (give it a .png name, or none)"
                                 : "save writes GIF (give it a .gif name, or none)"));
    }
  }
}

// What bash's printf makes of `words` (shell words, spaces between them):
// each word's value, in order. The script goes through a file of a folder
// of our own, so no quoting of ours stands between it and bash.
std::vector<std::string> ShellValues(const std::string& words) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zerov-quoting-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  const std::string folder = pattern;
  const std::string script = folder + "/script";
  FILE* file = std::fopen(script.c_str(), "wb");
  if (file == nullptr) return {};
  std::fprintf(file, "printf '%%s\\0' %s\n", words.c_str());
  std::fclose(file);
  FILE* shell = popen(("bash " + script).c_str(), "r");
  std::string out;
  if (shell != nullptr) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) out.append(buffer, got);
    pclose(shell);
  }
  std::remove(script.c_str());
  rmdir(folder.c_str());
  std::vector<std::string> values;
  for (size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
    values.push_back(out.substr(start, end - start));
  }
  return values;
}

TEST(QuotingTest, QuotedNamesReadBackAsThemselvesInAShell) {
  std::vector<std::string> names = {"a\033b", "\nstart", "end\177", "it's\t", "''\x01''", "\xff",
                                    "\xc2\x85", "\xed\xa0\x80",  // a C1 control; a surrogate
                                    "\xe2\x82", "caf\xc3\xa9\r", "$HOME\x1b`x`\\"};
  uint32_t state = 7;
  for (int i = 0; i < 200; ++i) {  // bytes 1..255, mostly not printable
    std::string name;
    for (int length = 1 + i % 9; length > 0; --length) {
      state = state * 1103515245u + 12345u;
      name += static_cast<char>(1 + (state >> 16) % 255);
    }
    names.push_back(name);
  }
  std::string words;
  std::vector<std::string> quoted;
  for (const auto& name : names) {
    const std::string shown = DisplayName(name);
    if (shown == name) continue;  // all printable: shown as it is
    EXPECT_EQ(PrintableText(shown), shown) << shown;  // no byte a terminal acts on
    quoted.push_back(name);
    words += " " + shown;
  }
  ASSERT_GT(quoted.size(), 150u);
  EXPECT_EQ(ShellValues(words), quoted);
}

TEST(QuotingTest, PrintableNamesStandAndOtherBytesAreEscaped) {
  struct Case {
    std::string text, name, printable;
  };
  const Case cases[] = {
      {"a b 'c' \"d\"", "a b 'c' \"d\"", "a b 'c' \"d\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},  // 2, 3 and 4 bytes
      {"x\033[2Jy", "'x'$'\\033''[2Jy'", "x\\033[2Jy"},
      {"\a\b\t\n\v\f\r", "$'\\a\\b\\t\\n\\v\\f\\r'", "\\a\\b\\t\\n\\v\\f\\r"},
      {"\xc0\xaf", "$'\\300\\257'", "\\300\\257"},          // an overlong '/'
      {"\xf4\x90\x80\x80", "$'\\364\\220\\200\\200'", "\\364\\220\\200\\200"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printable);
    EXPECT_EQ(DisplayName(c.text), c.name);
    EXPECT_EQ(PrintableText(c.text), c.printable);
  }
}

TEST(ImageConvertTest, GrayPngsBecomeBitmapOrGrayscale) {
  PngPicture oneBit;
  oneBit.kind = PngPicture::Kind::kGray;
  oneBit.grayBits = 1;
  oneBit.width = 3;
  oneBit.height = 1;
  oneBit.pixels = {0, 1, 0};  // PNG: 0 black, 1 white
  const driver::Image bitmap = ImageFromPng(std::move(oneBit));
  EXPECT_EQ(bitmap.mode, MODE_BITMAP);
  EXPECT_EQ(bitmap.pixels, (std::vector<uint8_t>{1, 0, 1}));  // host: 1 black

  PngPicture gray;
  gray.kind = PngPicture::Kind::kGray;
  gray.width = 2;
  gray.height = 1;
  gray.pixels = {0, 200};
  const driver::Image grayscale = ImageFromPng(std::move(gray));
  EXPECT_EQ(grayscale.mode, MODE_GRAYSCALE);
  EXPECT_EQ(grayscale.pixels, (std::vector<uint8_t>{0, 200}));
}

TEST(ImageConvertTest, PalettePaddedWithBlackAndDuplicatesFolded) {
  PngPicture picture;
  picture.kind = PngPicture::Kind::kPalette;
  picture.width = 5;
  picture.height = 1;
  picture.palette = {{200, 0, 0}, {0, 0, 0}, {0, 200, 0}, {0, 0, 200}, {0, 0, 0}};
  picture.pixels = {0, 1, 2, 3, 4};
  const driver::Image image = ImageFromPng(std::move(picture));
  ASSERT_EQ(image.mode, MODE_INDEXED);
  EXPECT_EQ(image.palette[0][0], 200);
  EXPECT_EQ(image.palette[2][3], 200);
  for (int i = 5; i < 256; ++i) {
    EXPECT_EQ(image.palette[0][i] | image.palette[1][i] | image.palette[2][i], 0) << "entry " << i;
  }
  // The second black (index 4) is the same colour as index 1.
  EXPECT_EQ(image.pixels, (std::vector<uint8_t>{0, 1, 2, 3, 1}));
}

TEST(ImageConvertTest, CanvasPaletteEndsAtTheHighestIndexUsed) {
  driver::Canvas canvas;
  canvas.mode = MODE_INDEXED;
  canvas.width = 2;
  canvas.height = 2;
  canvas.pixels = {0, 5, 2, 5};
  for (int i = 0; i < 256; ++i) canvas.palette[0][i] = static_cast<uint8_t>(i);
  canvas.horizontalDpi = 72 << 16;
  canvas.verticalDpi = 36 << 16;
  const PngPicture picture = PngFromCanvas(std::move(canvas));
  EXPECT_EQ(picture.kind, PngPicture::Kind::kPalette);
  ASSERT_EQ(picture.palette.size(), 6u);
  EXPECT_EQ(picture.palette[5][0], 5);
  EXPECT_EQ(picture.pixelsPerMetreX, 2835u);  // 72 / 0.0254, rounded
  EXPECT_EQ(picture.pixelsPerMetreY, 1417u);
}

TEST(ImageConvertTest, ResolutionSurvivesTheRoundTripToAFewPartsPerMillion) {
  for (int dpi : {1, 72, 96, 150, 300, 600, 2400}) {
    const int32_t fixed = dpi << 16;
    const int32_t back = DpiFromPixelsPerMetre(PixelsPerMetreFromDpi(fixed));
    EXPECT_NEAR(back / 65536.0, dpi, dpi * 0.0003 + 0.02) << dpi;
  }
  EXPECT_EQ(PixelsPerMetreFromDpi(0), 0u);
  EXPECT_EQ(DpiFromPixelsPerMetre(0), 0);
}

// Which image a failure of read-continue is put on, from the rows the read
// had delivered: the backdrop's come first, an image without rows has none.
TEST(ReadDiagnosisTest, DamageIsPutOnTheImageWhoseRowsWereBeingDelivered) {
  test::GifBuilder gif;
  gif.Header().Screen({10, 10, test::GradientTable(4), 8, 0, 0});
  gif.RawImageDescriptor(2, 2, 3, 3, 0).CodeSize(2).SubBlocks({{1}});  // rows 10..12
  gif.RawImageDescriptor(0, 0, 5, 0, 0).CodeSize(2).SubBlocks({{1}});  // no rows
  gif.RawImageDescriptor(0, 0, 4, 4, 0).CodeSize(2).SubBlocks({{1}});  // rows 13..16
  gif.Trailer();
  const driver::GifStructure walked = driver::WalkGifBytes(gif.bytes().data(), gif.size());
  ASSERT_TRUE(walked.needsBackdrop);
  const std::string first = "image 1 (at byte 25): ", third = "image 3 (at byte 53): ";
  const std::string ends = "truncated file (image data ends early)";
  const std::string code = "corrupt image data (bad LZW code)";
  struct Case {
    int16_t result;
    int64_t rows;
    std::string failure;  // without salvage
    std::string damage;   // with it
  };
  const Case cases[] = {
      {ERR_BAD_GIF, 10, first + ends, "image data ends early in image 1 at byte 25"},
      {ERR_BAD_GIF, 12, first + ends, "image data ends early in image 1 at byte 25"},
      {ERR_BAD_GIF, 13, third + ends, "image data ends early in image 3 at byte 53"},
      // A bad code is reported by the call that completes its image.
      {ERR_BAD_CODE, 13, first + code, "bad LZW code in image 1 at byte 25"},
      {ERR_BAD_CODE, 17, third + code, "bad LZW code in image 3 at byte 53"},
      // Within the backdrop no image is being read.
      {ERR_BAD_GIF, 5, ends, "image data ends early"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    driver::ReadOutcome outcome;
    outcome.result = c.result;
    outcome.failedSelector = SEL_READ_CONTINUE;
    outcome.canvas.rowsDelivered = c.rows;
    EXPECT_EQ(ReadFailureText(outcome, {}, walked), c.failure);
    outcome.damage = {c.result, c.result};
    outcome.damageRows = {c.rows, c.rows};  // the same place twice is named once
    EXPECT_EQ(DamageText(outcome, walked), c.damage);
  }
  driver::ReadOutcome many;  // damage in more places than a line lists
  many.damage = {ERR_BAD_GIF, ERR_BAD_GIF, ERR_BAD_CODE, ERR_BAD_CODE, ERR_BAD_CODE, ERR_BAD_GIF};
  many.damageRows = {10, 13, 13, 17, 17, 5};
  EXPECT_EQ(
      DamageText(many, walked),
      "image data ends early in image 1 at byte 25, image data ends early in image 3 at byte 53, "
      "bad LZW code in image 1 at byte 25, bad LZW code in image 3 at byte 53 and 1 more");
}

TEST(ReadDiagnosisTest, AmountsOfMemoryReadAsAUserWouldSayThem) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 bytes"},        {9999, "9999 bytes"},   {10000, "10.0 KB"},
      {805306368, "805 MB"}, {1073676289, "1.1 GB"}, {int64_t{1} << 62, "4.6 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(MemoryText(bytes), text) << bytes;
}

// A JFIF density becomes pixels per metre rounded to the nearest: 72 dpi
// is 2834.6 (2835), 96 dpi 3779.5 (3780); an aspect ratio gives none.
TEST(JpegReadTest, JfifDensityBecomesPixelsPerMetreRounded) {
  if (!JpegBuiltIn()) GTEST_SKIP() << "built without libjpeg";
  struct Case {
    int unit;  // 1 dots per inch, 2 per centimetre, 0 an aspect ratio
    int x, y;
    uint32_t perMetreX, perMetreY;
  };
  const Case cases[] = {
      {1, 72, 72, 2835, 2835}, {1, 96, 300, 3780, 11811}, {2, 28, 40, 2800, 4000}, {0, 1, 2, 0, 0},
  };
  std::string folder = (std::filesystem::temp_directory_path() / "zerov-jfif-XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/density.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " x " + std::to_string(c.y) + " unit " + std::to_string(c.unit));
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct encoder = {};
    jpeg_error_mgr errors = {};
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    jpeg_stdio_dest(&encoder, file);
    encoder.image_width = 8;
    encoder.image_height = 8;
    encoder.input_components = 1;
    encoder.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&encoder);
    encoder.density_unit = static_cast<UINT8>(c.unit);
    encoder.X_density = static_cast<UINT16>(c.x);
    encoder.Y_density = static_cast<UINT16>(c.y);
    jpeg_start_compress(&encoder, TRUE);
    std::vector<uint8_t> row(8, 128);
    while (encoder.next_scanline < encoder.image_height) {
      JSAMPROW rows[1] = {row.data()};
      jpeg_write_scanlines(&encoder, rows, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    std::fclose(file);

    const std::atomic<bool> interrupted{false};
    std::string error;
    auto in = InputStream::Open(path, &interrupted, &error);
    ASSERT_NE(in, nullptr) << error;
    PngPicture picture;
    ASSERT_TRUE(ReadJpeg(*in, PngReadLimits{}, &picture, &error)) << error;
    EXPECT_EQ(picture.pixelsPerMetreX, c.perMetreX);
    EXPECT_EQ(picture.pixelsPerMetreY, c.perMetreY);
  }
  std::filesystem::remove_all(folder);
}

// The exit status of several jobs: a cancelled job (or one an interrupt
// left unstarted) makes it 130 whatever failed before or after it; else a
// failure makes it 1.
TEST(RunJobsTest, ACancelDecidesTheStatusOverAnyFailure) {
  using O = JobOutcome;
  struct Case {
    const char* name;
    std::vector<JobOutcome> outcomes;
    int threads;
    int interruptAt;  // the job that sets the interrupt flag, -1: none
    int status;
    int started;  // jobs run
  };
  const std::vector<Case> cases = {
      {"all whole", {O::kOk, O::kOk, O::kOk}, 3, -1, kExitOk, 3},
      {"one failed", {O::kOk, O::kFailed, O::kOk}, 3, -1, kExitFailed, 3},
      {"a cancel, then a failure", {O::kCancelled, O::kFailed}, 2, -1, kExitCancelled, 2},
      {"a failure, then a cancel", {O::kFailed, O::kCancelled}, 2, -1, kExitCancelled, 2},
      {"a cancel, then a failure, one thread", {O::kOk, O::kCancelled, O::kFailed}, 1, -1,
       kExitCancelled, 3},
      {"a failure, then an interrupt", {O::kFailed, O::kOk, O::kOk}, 1, 0, kExitCancelled, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console console(false, static_cast<int>(c.outcomes.size()));
    std::atomic<bool> interrupted{false};
    RunContext context;
    context.console = &console;
    context.interrupted = &interrupted;
    std::atomic<int> started{0};
    const std::vector<std::string> labels(c.outcomes.size(), "job");
    const int status = RunJobs(context, labels, c.threads, [&](int index) {
      ++started;
      if (index == c.interruptAt) interrupted = true;
      return c.outcomes[static_cast<size_t>(index)];
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(started.load(), c.started);
  }
}

#if defined(__linux__)
// The default thread counts (-j, the PNG's deflating threads) follow the
// processors the process may use, as taskset or a container's cpuset leave
// them, not every processor the machine has.
TEST(SystemTest, UsableProcessorsFollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int available = CPU_COUNT(&all);
  EXPECT_EQ(UsableProcessors(), available);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && static_cast<int>(cpus.size()) < 3; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  }
  for (size_t keep = 1; keep <= cpus.size(); ++keep) {
    // A thread of its own, so that the test's own mask stays as it was.
    int seen = 0;
    std::thread restricted([&] {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < keep; ++i) CPU_SET(cpus[i], &some);
      if (sched_setaffinity(0, sizeof some, &some) == 0) seen = UsableProcessors();
    });
    restricted.join();
    EXPECT_EQ(seen, static_cast<int>(keep));
  }
}
#endif

}  // namespace
}  // namespace zerov::cli
