// What info tells of a GIF, as text and as JSON, held against files built
// here and against gifsicle over the corpus; and what open says of what the
// host editor's way of reading does to a file.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "support/corpus.h"
#include "support/gif_builder.h"

namespace zerov::test {
namespace {

using Json = nlohmann::json;

// The copy takes the characters without a closing zero byte, so the sizes tests count on hold: "no
// picture here" becomes a file of exactly 15 bytes.
std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

ImageSpec Image(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  ImageSpec image;
  image.left = left;
  image.top = top;
  image.width = width;
  image.height = height;
  // Widening one factor first makes the product a size_t; two uint16_t values would otherwise
  // multiply as int, which 65535 x 65535 overflows. The vector thus has one index per pixel, width
  // times height.
  image.pixels = Pattern(size_t{width} * height, 4);
  return image;
}

// A file with one of each thing info tells, and where each is.
struct RichGif {
  GifBuilder gif;
  // Each offset is the builder's size just before its block is added, so it names the block's
  // first byte. Adding or moving a block in Rich() shifts the later ones by itself.
  int64_t comment = 0, loop = 0, control1 = 0, image1 = 0, control2 = 0, image2 = 0, unknown = 0;
};

RichGif Rich() {
  RichGif r;
  // Background 2 and aspect byte 49 are set so that both show up in the output. By the GIF89a
  // formula (49 + 15) / 64 is 1, square pixels, which agrees with the equal 72 x 72 dpi expected.
  r.gif.Header().Screen({6, 4, FourColours(), 8, 2, 49});
  r.comment = static_cast<int64_t>(r.gif.size());
  // Nine bytes, with quotes and a newline on purpose: the text output must escape them as \" and
  // \x0A, while the parsed JSON must give them back unchanged.
  r.gif.Comment("say \"hi\"\n");
  r.loop = static_cast<int64_t>(r.gif.size());
  // The second sub-block is the id 1 and then the loop count as two bytes, low byte first. Count 0
  // means forever, so text says "forever" and JSON says 0.
  r.gif.Extension(0xFF, {Text("NETSCAPE2.0"), {1, 0, 0}});
  r.control1 = static_cast<int64_t>(r.gif.size());
  // The packed byte holds disposal in bits 2 to 4, user input in bit 1 and the transparency flag
  // in bit 0: 8 + 2 + 1 = 11. The delay of 10 is in hundredths of a second.
  r.gif.GraphicControl((2 << 2) | 0x02 | 0x01, 10, 3);
  r.image1 = static_cast<int64_t>(r.gif.size());
  r.gif.Image(Image(0, 0, 6, 4));
  r.control2 = static_cast<int64_t>(r.gif.size());
  // Disposal 1 with the transparency flag clear. The index byte 0 is still in the file but must
  // not be reported: JSON expects null there, and the text line names no transparent index.
  r.gif.GraphicControl(1 << 2, 25, 0);
  r.image2 = static_cast<int64_t>(r.gif.size());
  ImageSpec small = Image(3, 1, 2, 2);
  small.localTable = {{10, 20, 30}, {40, 50, 60}};
  // The local table has two entries, so the pixels are replaced by ones that stay at 0 and 1. The
  // code size is still 2, the least GIF allows.
  small.pixels = {1, 0, 1, 1};
  small.interlaced = true;
  r.gif.Image(small);
  r.unknown = static_cast<int64_t>(r.gif.size());
  // The trailer is the last byte, so the tests can expect it at size() - 1.
  r.gif.Extension(0x99, {{7}}).Trailer();
  return r;
}

std::string At(int64_t offset) { return std::to_string(offset); }

TEST(InfoTest, TellsTheModulesViewThenWhatTheFileHolds) {
  const RichGif r = Rich();
  ScratchDir dir;
  WriteBytes(dir / "rich.gif", r.gif.bytes());
  const ToolRun run = RunTool({"info", dir / "rich.gif"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole output is compared, so wording, order and spacing are all fixed here. The derived
  // numbers: the global table starts at 6 + 7 = 13, after signature and screen descriptor; 6 x 4 +
  // 2 x 2 = 28 pixels; delays 10 + 25 = 35 hundredths, shown as 0.35 s.
  const std::string expected =
      dir / "rich.gif" + ":\n"
      "  canvas: 6 x 4\n"
      "  colour mode: RGB\n"
      "  resolution: 72 x 72 dpi\n"
      "  palette: 4 entries (global colour table)\n"
      "  rows delivered: 10\n"  // the backdrop's 4, then 4 and 2
      "  file: GIF89a, " + std::to_string(r.gif.size()) + " bytes\n"
      "  logical screen: 6 x 4, background index 2, aspect byte 49\n"
      "  global colour table: 4 entries (at byte 13)\n"
      "  loop count: forever (NETSCAPE2.0 at byte " + At(r.loop) + ")\n"
      "  images: 2 (1 interlaced, 1 with a local colour table, 1 transparent), 28 pixels in all, delays 0.35 s in all\n"
      "  image 1 at byte " + At(r.image1) + ": 6 x 4 at 0,0, LZW code size 2; delay 0.10 s, disposal background, transparent index 3, user input\n"
      "  image 2 at byte " + At(r.image2) + ": 2 x 2 at 3,1, local colour table of 2, interlaced, LZW code size 2; delay 0.25 s, disposal keep\n"
      "  comment at byte " + At(r.comment) + ": \"say \\\"hi\\\"\\x0A\"\n"
      "  extensions: 5 (2 graphic control, 1 comment, 1 application, 0 plain text, 1 unknown)\n"
      "  application extension at byte " + At(r.loop) + ": \"NETSCAPE2.0\"\n"
      "  unknown extension at byte " + At(r.unknown) + ": label 0x99\n"
      "  trailer: at byte " + std::to_string(r.gif.size() - 1) + "\n";
  EXPECT_EQ(run.out, expected);
}

// Runs the tool and parses its output as one JSON value. The newline count of 1 holds the tool to
// one line per file, so a call must name a single file. The checks are EXPECT because ASSERT's
// bare return does not fit a function that returns a value; output that is not JSON makes parse
// throw, which fails the test.
Json InfoJson(const std::vector<std::string>& args, int status = 0) {
  const ToolRun run = RunTool(args);
  EXPECT_EQ(run.status, status) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  return Json::parse(run.out);
}

TEST(InfoTest, JsonHoldsTheSameFactsField_by_field) {
  const RichGif r = Rich();
  ScratchDir dir;
  WriteBytes(dir / "rich.gif", r.gif.bytes());
  const Json info = InfoJson({"info", "--json", dir / "rich.gif"});
  // A braced list of pairs that start with a string becomes an object, and one more pair of braces
  // around such lists makes an array, as for "images" and "comments". The two dataBytes values are
  // copied from the answer itself, so this comparison proves nothing about them; the sums after it
  // do.
  const Json expected = {
      {"file", dir / "rich.gif"},
      {"module",
       {{"width", 6}, {"height", 4}, {"mode", "RGB"}, {"resolution", {{"horizontal", 72.0}, {"vertical", 72.0}}},
        {"paletteEntries", 4}, {"rowsDelivered", 10}}},
      {"fileSize", r.gif.size()},
      {"signature", "GIF89a"},
      {"end", {{"kind", "trailer"}, {"offset", r.gif.size() - 1}}},
      {"trailer", true},
      {"screen",
       {{"width", 6}, {"height", 4}, {"backgroundIndex", 2}, {"aspectByte", 49}, {"globalTableEntries", 4},
        {"globalTableOffset", 13}}},
      {"loop", {{"count", 0}, {"extension", "NETSCAPE2.0"}, {"offset", r.loop}}},
      {"imageCount", 2},
      {"interlacedCount", 1},
      {"localTableCount", 1},
      {"transparentCount", 1},
      {"declaredPixels", 28},
      {"delayTotal", 35},
      {"shortImageCount", 0},
      {"images",
       {{{"index", 1}, {"offset", r.image1}, {"left", 0}, {"top", 0}, {"width", 6}, {"height", 4},
         {"interlaced", false}, {"localTableEntries", 0}, {"codeSize", 2},
         {"dataBytes", info["images"][0]["dataBytes"]}, {"complete", true},
         {"control", {{"offset", r.control1}, {"disposal", 2}, {"delay", 10}, {"transparentIndex", 3}, {"userInput", true}}},
         {"missingPixels", 0}},
        {{"index", 2}, {"offset", r.image2}, {"left", 3}, {"top", 1}, {"width", 2}, {"height", 2},
         {"interlaced", true}, {"localTableEntries", 2}, {"codeSize", 2},
         {"dataBytes", info["images"][1]["dataBytes"]}, {"complete", true},
         {"control", {{"offset", r.control2}, {"disposal", 1}, {"delay", 25}, {"transparentIndex", nullptr}, {"userInput", false}}},
         {"missingPixels", 0}}}},
      {"extensionCount", 5},
      {"controlCount", 2},
      {"commentCount", 1},
      {"plainTextCount", 0},
      {"applicationCount", 1},
      {"unknownExtensionCount", 1},
      {"comments", {{{"offset", r.comment}, {"bytes", 9}, {"text", "say \"hi\"\n"}}}},
      {"applications", {{{"offset", r.loop}, {"identifier", "NETSCAPE2.0"}}}},
      {"unknownExtensions", {{{"offset", r.unknown}, {"label", 0x99}}}},
  };
  EXPECT_EQ(info, expected) << info.dump(1);
  // The data bytes, each image's sub-block payloads: the two images' data
  // and nothing else lie between the descriptors and the next blocks.
  const int64_t data1 = info["images"][0]["dataBytes"], data2 = info["images"][1]["dataBytes"];
  // Descriptor 10 bytes, code size 1, the data, one length byte per sub-block of up to 255, and
  // the closing zero must end where the next block starts. (data + 254) / 255 rounds up: 255 data
  // bytes need 1 length byte, 256 need 2.
  EXPECT_EQ(r.image1 + 10 + 1 + data1 + (data1 + 254) / 255 + 1, r.control2);
  // The same sum with 6 more bytes for the local table, two colours of three bytes.
  EXPECT_EQ(r.image2 + 10 + 6 + 1 + data2 + (data2 + 254) / 255 + 1, r.unknown);
}

TEST(InfoTest, JsonOfFilesTheModuleRefusesOrCannotFullyGive) {
  ScratchDir dir;
  const std::vector<uint8_t> whole = SimpleGif(4, 4, Pattern(16, 4));
  std::vector<uint8_t> cut = whole;
  // The four bytes dropped are the trailer, the block terminator and the last two bytes of image
  // data.
  cut.resize(cut.size() - 4);  // inside the image data
  std::vector<uint8_t> noCodeSize = whole;
  // The descriptor starts at 25: signature 6, screen descriptor 7, four colours of three bytes 12.
  // It is 10 bytes long, so the file ends right where the code size byte was.
  noCodeSize.resize(25 + 10);  // the descriptor, and nothing after it
  std::vector<uint8_t> screen = whole;
  // Nine bytes keep the signature and three of the screen descriptor's seven.
  screen.resize(9);
  GifBuilder early;  // 3 of 16 pixels, then the end code
  early.Header().Screen({4, 4, FourColours(), 8, 0, 0}).ImageDescriptor(Image(0, 0, 4, 4)).CodeSize(2);
  // With code size 2, 4 is the clear code, 5 the end code and 6 the first free entry. The second
  // pixel code makes entry 6 and the third makes 7, which fills the 3-bit range, so the end code
  // must be written with 4 bits.
  early.SubBlocks(SplitSubBlocks(PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {5, 4}}))).Trailer();
  GifBuilder unknown;
  unknown.Header().Screen({4, 4, FourColours(), 8, 0, 0}).Image(Image(0, 0, 4, 4)).Byte(0x77).Trailer();
  WriteBytes(dir / "cut.gif", cut);
  WriteBytes(dir / "nocode.gif", noCodeSize);
  WriteBytes(dir / "screen.gif", screen);
  WriteBytes(dir / "early.gif", early.bytes());
  WriteBytes(dir / "unknown.gif", unknown.bytes());
  WriteBytes(dir / "text.gif", Text("no picture here"));

  // A file the module refuses still gets a full JSON answer: the error, plus whatever was found
  // before the file broke off. What depends on reading the pixels, such as missingPixels, must be
  // absent and not 0, which would claim a complete image.
  const Json refused = InfoJson({"info", "--json", dir / "cut.gif"}, kFailed);
  EXPECT_EQ(refused["error"], "truncated file: it ends at byte " + std::to_string(cut.size()) +
                                  ", inside the data of image 1 (at byte 25)");
  EXPECT_FALSE(refused.contains("module"));
  EXPECT_EQ(refused["end"], Json({{"kind", "file-ends"}, {"offset", cut.size()}, {"part", "image-data"}}));
  EXPECT_EQ(refused["trailer"], false);
  EXPECT_EQ(refused["images"][0]["complete"], false);
  EXPECT_EQ(refused["images"][0]["control"], nullptr);
  EXPECT_FALSE(refused["images"][0].contains("missingPixels"));
  EXPECT_FALSE(refused.contains("shortImageCount"));
  EXPECT_EQ(refused["loop"], nullptr);

  // The code size is null, not 0, when the file ends before that byte; the place of the end still
  // counts as image data.
  const Json noCode = InfoJson({"info", "--json", dir / "nocode.gif"}, kFailed);
  EXPECT_EQ(noCode["images"][0]["codeSize"], nullptr);
  EXPECT_EQ(noCode["end"]["part"], "image-data");

  // A screen descriptor that is cut short is left out whole; no field of it is reported.
  const Json cutScreen = InfoJson({"info", "--json", dir / "screen.gif"}, kFailed);
  EXPECT_FALSE(cutScreen.contains("screen"));
  EXPECT_FALSE(cutScreen.contains("images"));
  EXPECT_EQ(cutScreen["end"]["part"], "screen");

  // With --salvage the same cut file gives status 0 and a module view, and the problem moves from
  // "error" to "warning". rfind with position 0 tests that the text starts with the given words.
  const Json salvaged = InfoJson({"info", "--json", "--salvage", dir / "cut.gif"});
  EXPECT_EQ(salvaged["warning"].get<std::string>().rfind("damaged (truncated file", 0), 0u) << salvaged["warning"];
  EXPECT_TRUE(salvaged.contains("module"));
  EXPECT_FALSE(salvaged.contains("error"));

  // An early end code is not a failure: status stays 0, and the image counts as short by 16 - 3 =
  // 13 pixels.
  const Json short_ = InfoJson({"info", "--json", dir / "early.gif"});
  EXPECT_EQ(short_["shortImageCount"], 1);
  EXPECT_EQ(short_["images"][0]["missingPixels"], 13);

  const Json stray = InfoJson({"info", "--json", dir / "unknown.gif"}, kFailed);
  // The stray byte sits just before the one-byte trailer, hence size() - 2. Reading stops there,
  // so the trailer that follows is not seen and "trailer" is false.
  EXPECT_EQ(stray["error"], "unknown block (byte 0x77) at byte " + std::to_string(unknown.size() - 2));
  EXPECT_EQ(stray["end"], Json({{"kind", "unknown-block"}, {"offset", unknown.size() - 2}, {"byte", 0x77}}));
  EXPECT_EQ(stray["trailer"], false);

  const Json text = InfoJson({"info", "--json", dir / "text.gif"}, kFailed);
  EXPECT_EQ(text["error"], "not a GIF file");
  // The signature is the file's first six bytes as they stand, GIF or not.
  EXPECT_EQ(text["signature"], "no pic");
  EXPECT_EQ(text["end"]["kind"], "not-gif");
  EXPECT_EQ(text["fileSize"], 15);
  EXPECT_FALSE(text.contains("screen"));

  // One bad file makes the run's status a failure but does not stop the next file from being told.
  // InfoJson would not do here, since two files give two lines.
  const ToolRun both = RunTool({"info", "--json", dir / "absent.gif", dir / "early.gif"});
  EXPECT_EQ(both.status, kFailed);
  std::istringstream lines(both.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  const Json absent = Json::parse(first);
  EXPECT_EQ(absent.size(), 2u) << first;  // the file and why, nothing else
  EXPECT_EQ(absent["file"], dir / "absent.gif");
  EXPECT_EQ(absent["error"].get<std::string>().rfind("cannot open (", 0), 0u) << first;
  EXPECT_EQ(Json::parse(second)["file"], dir / "early.gif");
}

TEST(InfoTest, ListsTheFirstImagesUnlessAskedForAll) {
  GifBuilder gif;
  gif.Header().Screen({2, 2, FourColours(), 8, 0, 0});
  // More than the 64 images listed by default, so 70 - 64 = 6 are left for the closing line. The
  // totals still cover every image: 70 delays of 1 hundredth make 0.70 s.
  const int count = 70;
  for (int i = 0; i < count; ++i) gif.GraphicControl(0, 1, 0).Image(Image(0, 0, 2, 2));
  gif.Trailer();
  ScratchDir dir;
  WriteBytes(dir / "many.gif", gif.bytes());
  const ToolRun text = RunTool({"info", dir / "many.gif"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  image 64 at byte"), std::string::npos);
  EXPECT_EQ(text.out.find("  image 65 at byte"), std::string::npos);
  EXPECT_NE(text.out.find("  ... and 6 more images (--images lists every one)\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("delays 0.70 s in all"), std::string::npos) << text.out;
  const ToolRun all = RunTool({"info", "--images", dir / "many.gif"});
  EXPECT_NE(all.out.find("  image 70 at byte"), std::string::npos);
  EXPECT_EQ(all.out.find("more images"), std::string::npos);
  // The limit applies to JSON too, where --images lifts it as it does for text.
  EXPECT_EQ(InfoJson({"info", "--json", dir / "many.gif"})["images"].size(), 64u);
  const Json every = InfoJson({"info", "--json", "--images", dir / "many.gif"});
  EXPECT_EQ(every["images"].size(), 70u);
  EXPECT_EQ(every["imageCount"], 70);
  // The array counts from 0 and "index" from 1.
  EXPECT_EQ(every["images"][69]["index"], 70);
}

TEST(InfoTest, InfoOptionsAreRefusedByTheOtherCommands) {
  ScratchDir dir;
  for (const char* option : {"--json", "--images"}) {
    // The input file is not created, so a usage status shows that the option is refused before a
    // missing file would matter.
    const ToolRun run = RunTool({"open", option, dir / "a.gif", dir / "a.png"});
    EXPECT_EQ(run.status, kUsage);
    EXPECT_TRUE(Contains(run.err, std::string(option) + " does not apply to 'open'")) << run.err;
  }
}

// ------------------------------------------------------------ gifsicle

// What gifsicle --info says of a file, as far as the counts go.
struct Declared {
  // Stays -1 when no header line is recognised, so output in an unexpected form fails the
  // comparison and does not pass as a count.
  int images = -1;
  int loop = -1;  // -1 none, 0 forever
  struct Image {
    int width = 0, height = 0, left = 0, top = 0;
    bool interlaced = false;
    // The defaults stand for what gifsicle leaves unsaid: no transparent index, disposal "none",
    // delay 0. The test maps an image without a graphic control to the same values.
    int transparent = -1;
    std::string disposal = "none";
    int delay = 0;  // hundredths
  };
  std::vector<Image> list;
};

// True only when gifsicle exits with 0 and writes nothing to stderr, so a file it merely warns
// about counts as damaged too. popen gives just the standard output, hence the detour of the
// complaints through a file. Output is appended to *out, which the caller passes in empty.
bool RunGifsicle(const std::string& path, const std::string& errors, std::string* out) {
  const std::string command = "gifsicle --info '" + path + "' 2>'" + errors + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out->append(buffer, got);
  // pclose waits for the command to end, so the errors file is complete before it is read.
  const int status = pclose(pipe);
  std::ifstream err(errors);
  std::string complaint((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  return status == 0 && complaint.empty();
}

// Reads line by line: the header gives the image count, a "+ image" line opens a new entry, and
// deeper indented lines add to the latest entry. Other lines are passed over.
Declared ParseGifsicle(const std::string& text) {
  Declared d;
  std::istringstream lines(text);
  std::string line;
  const std::regex header(R"(^\* .* (\d+) images?$)");
  // For "  + image #1 2x2 at 3,1 interlaced" the groups are 2, 2 and " at 3,1 interlaced". The
  // remainder is searched piece by piece because each part of it may be missing.
  const std::regex image(R"(^  \+ image #\d+ (\d+)x(\d+)(.*)$)");
  const std::regex at(R"( at (\d+),(\d+))");
  const std::regex transparent(R"( transparent (\d+))");
  const std::regex disposal(R"(disposal (\w+))");
  const std::regex delay(R"(delay (\d+)\.(\d\d)s)");
  const std::regex loopCount(R"(^  loop count (\d+)$)");
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, header)) {
      d.images = std::stoi(m[1]);
    } else if (line == "  loop forever") {
      // 0 is also the count a GIF stores for endless looping, so it compares directly with info's
      // loop count.
      d.loop = 0;
    } else if (std::regex_match(line, m, loopCount)) {
      d.loop = std::stoi(m[1]);
    } else if (std::regex_match(line, m, image)) {
      Declared::Image next;
      next.width = std::stoi(m[1]);
      next.height = std::stoi(m[2]);
      // A named copy, because the matches in `part` point into the searched string and it must
      // outlive them.
      const std::string rest = m[3];
      std::smatch part;
      // Without a position in the line, left and top stay 0.
      if (std::regex_search(rest, part, at)) {
        next.left = std::stoi(part[1]);
        next.top = std::stoi(part[2]);
      }
      next.interlaced = rest.find(" interlaced") != std::string::npos;
      if (std::regex_search(rest, part, transparent)) next.transparent = std::stoi(part[1]);
      d.list.push_back(next);
    } else if (!d.list.empty() && line.rfind("    ", 0) == 0) {
      if (std::regex_search(line, m, disposal)) d.list.back().disposal = m[1];
      // Whole seconds and two decimals join as hundredths, without floating point: "1.05s" gives 1
      // x 100 + 5 = 105.
      if (std::regex_search(line, m, delay)) d.list.back().delay = std::stoi(m[1]) * 100 + std::stoi(m[2]);
    }
  }
  return d;
}

// Translates the file's disposal number into gifsicle's word. The field has three bits, so 4 to 7
// can occur; they have no name here and are compared as plain numbers.
std::string GifsicleDisposal(int disposal) {
  static const char* const kNames[] = {"none", "asis", "background", "previous"};
  return disposal < 4 ? kNames[disposal] : std::to_string(disposal);
}

TEST(InfoTest, CountsAgreeWithGifsicleOnTheCorpusAnimationsAndInterlacedFiles) {
  if (std::system("gifsicle --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gifsicle is not installed";
  const std::vector<std::string> files = CorpusFiles({"valid", "invalid"});
  if (files.empty()) GTEST_SKIP() << "no GIF corpus at " << CorpusDir();
  ScratchDir dir;
  int compared = 0;
  for (const std::string& name : files) {
    const std::string path = CorpusDir() + "/" + name;
    // --images is needed so that long animations are not cut at 64 entries, which would break the
    // list size check below. The exit status is not checked: the corpus has invalid files, and a
    // refused one still gives JSON.
    const ToolRun run = RunTool({"info", "--json", "--images", path});
    const Json info = Json::parse(run.out);
    // No image count means that info did not get as far as the blocks, so there is nothing to
    // compare.
    if (!info.contains("imageCount")) continue;
    const bool animated = info["imageCount"] > 1;
    const bool interlaced = info["interlacedCount"] > 0;
    if (!animated && !interlaced) continue;
    // gifsicle gives an image of width or height 0 the screen's instead,
    // where info tells what the file declares.
    bool sized = true;
    for (const Json& image : info["images"]) sized = sized && image["width"] != 0 && image["height"] != 0;
    if (!sized) continue;
    std::string text;
    if (!RunGifsicle(path, dir / "errors", &text)) continue;  // gifsicle finds it damaged
    SCOPED_TRACE(name);
    const Declared d = ParseGifsicle(text);
    ++compared;
    // ASSERT here and for the list size, since the loop below indexes both lists in step.
    ASSERT_EQ(info["imageCount"], d.images) << text;
    EXPECT_EQ(info["loop"].is_null() ? -1 : info["loop"]["count"].get<int>(), d.loop) << text;
    ASSERT_EQ(info["images"].size(), d.list.size());
    for (size_t i = 0; i < d.list.size(); ++i) {
      SCOPED_TRACE(i);
      const Json& image = info["images"][i];
      const Declared::Image& theirs = d.list[i];
      EXPECT_EQ(image["width"], theirs.width);
      EXPECT_EQ(image["height"], theirs.height);
      EXPECT_EQ(image["left"], theirs.left);
      EXPECT_EQ(image["top"], theirs.top);
      EXPECT_EQ(image["interlaced"], theirs.interlaced);
      const Json& control = image["control"];
      // No control at all and a control without transparency both become -1, the value the parser
      // leaves when gifsicle names no index.
      EXPECT_EQ(control.is_null() || control["transparentIndex"].is_null() ? -1 : control["transparentIndex"].get<int>(),
                theirs.transparent);
      EXPECT_EQ(control.is_null() ? "none" : GifsicleDisposal(control["disposal"]), theirs.disposal);
      EXPECT_EQ(control.is_null() ? 0 : control["delay"].get<int>(), theirs.delay);
    }
  }
  RecordProperty("compared", compared);
  // Files are dropped for several reasons above, so this keeps the test from passing when hardly
  // any were compared; at least 11 must be.
  EXPECT_GT(compared, 10);
}

// ------------------------------------------------------------ open's notes

TEST(OpenTest, SaysWhatTheHostEditorsReadingDoesToTheFile) {
  struct Case {
    const char* name;
    int images;
    // Counted from 0, unlike the image numbers the tool prints.
    int transparentIn;  // the image with a transparent index, -1 none
    std::string note;   // "" none
  };
  const Case cases[] = {
      {"one plain image", 1, -1, ""},
      {"one transparent image", 1, 0,
       "transparency is not kept, as the host editor reads a GIF: pixels of transparent index 2 show that "
       "entry's colour"},
      {"three images", 3, -1, "3 images painted onto one canvas, as the host editor reads them"},
      {"three images, the last transparent", 3, 2,
       "3 images painted onto one canvas, as the host editor reads them; transparency is not kept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder gif;
    gif.Header().Screen({4, 4, FourColours(), 8, 0, 0});
    for (int i = 0; i < c.images; ++i) {
      // Index 2 is written in each control; only the flag bit decides whether it means anything.
      // The first case therefore also shows that an unused index brings no note.
      gif.GraphicControl(i == c.transparentIn ? 0x01 : 0x00, 5, 2).Image(Image(0, 0, 4, 4));
    }
    gif.Trailer();
    ScratchDir dir;
    WriteBytes(dir / "in.gif", gif.bytes());
    const ToolRun run = RunTool({"open", dir / "in.gif", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The notes go to stderr while the status stays 0. A case without a note expects stderr to be
    // empty.
    EXPECT_EQ(run.err, c.note.empty() ? "" : "zerov: " + dir / "in.gif" + ": " + c.note + "\n");
  }
}

TEST(OpenTest, WarnsOfEachImageWhoseEndCodeComesEarly) {
  // Images of 4 x 2 on a 4 x 12 screen, one below the other; image k
  // (from 0) gives k + 1 of its 8 pixels when k is below `early`.
  struct Case {
    int images, early;
    std::vector<std::string> warnings;  // after "zerov: warning: PATH: "
  };
  // Builds the start of a warning from an image counted from 0, which the tool prints counted from
  // 1.
  const auto name = [](int k, int64_t offset) {
    return "image " + std::to_string(k + 1) + " (at byte " + std::to_string(offset) + "): its end code comes ";
  };
  // None, one, and more than the four images that get a warning of their own.
  for (const int early : {0, 1, 6}) {
    SCOPED_TRACE(early);
    GifBuilder gif;
    gif.Header().Screen({4, 12, FourColours(), 8, 0, 0});
    std::vector<int64_t> offsets;
    for (int k = 0; k < 6; ++k) {
      offsets.push_back(static_cast<int64_t>(gif.size()));
      // Tops 0, 2, 4 up to 10 stack six images of two rows, filling the 12 rows without overlap.
      // Each image's pixels can so be checked alone in the output.
      ImageSpec image = Image(0, static_cast<uint16_t>(2 * k), 4, 2);
      if (k >= early) {
        gif.Image(image);
        continue;
      }
      gif.ImageDescriptor(image).CodeSize(2);
      std::vector<Code> codes = {{4, 3}};
      // Roots only: the width grows to 4 once the third made the entry 7.
      for (int i = 0; i <= k; ++i) codes.push_back({1, i < 3 ? 3 : 4});
      // The end code has the width reached after k + 1 pixel codes: for k = 1 two codes leave it
      // at 3 bits, for k = 2 the third has raised it to 4.
      codes.push_back({5, k + 1 < 3 ? 3 : 4});
      gif.SubBlocks(SplitSubBlocks(PackCodes(codes)));
    }
    gif.Trailer();
    ScratchDir dir;
    WriteBytes(dir / "in.gif", gif.bytes());
    const ToolRun run = RunTool({"open", dir / "in.gif", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With six images the canvas note comes first in every round, before any warning.
    std::vector<std::string> expected = {"zerov: " + dir / "in.gif" + ": 6 images painted onto one canvas, as the host editor reads them"};
    const std::string warning = "zerov: warning: " + dir / "in.gif" + ": ";
    for (int k = 0; k < early && k < 4; ++k) {
      // Image k gives k + 1 of its 8 pixels, so the first lacks 7 and the fourth lacks 4.
      const int missing = 8 - (k + 1);
      expected.push_back(warning + name(k, offsets[k]) + std::to_string(missing) + " pixels early; they show index 0");
    }
    // With early at 6, four warnings are spelled out and 6 - 4 = 2 images are summed up, six lines
    // of stderr in all with the note.
    if (early > 4) expected.push_back(warning + "and 2 more images whose end code comes early");
    EXPECT_EQ(run.ErrorLines(), expected);
    // The rest of each such image is index 0 in the PNG.
    const PngContents png = ReadPngContents(dir / "out.png");
    ASSERT_TRUE(png.ok);
    for (int k = 0; k < early; ++k) {
      SCOPED_TRACE(k);
      // Two rows of four pixels at one sample each make 8 samples per image, and since the images
      // span the full width, image k starts at 8 * k.
      const std::vector<uint8_t> rows(png.samples.begin() + 8 * k, png.samples.begin() + 8 * k + 8);
      std::vector<uint8_t> given(8, 0);
      // The k + 1 codes given were all index 1; the remaining samples must be 0.
      std::fill(given.begin(), given.begin() + k + 1, 1);
      EXPECT_EQ(rows, given);
    }
  }
}

}  // namespace
}  // namespace zerov::test
