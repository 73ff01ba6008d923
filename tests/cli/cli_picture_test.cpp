// Saving pictures that are not indexed already: RGB and RGBA PNGs of every
// depth reduced to a palette, transparency flattened over a background,
// JPEG files, and the quantizer measured against ImageMagick's on a photo.
// What a save wrote is decoded by giflib, JPEG fixtures are written and
// decoded by libjpeg: neither goes through the tool's own code.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixtures.h"
#include "cli_harness.h"
#include "jpeg_fixture.h"
#include "png_fixture.h"

namespace zerov::test {
namespace {

constexpr bool kQuantizer = ZEROV_HAVE_QUANTIZER;
constexpr bool kJpeg = ZEROV_HAVE_JPEG;

// A photo that scripts/setup installs (mate-backgrounds): 1600 x 1203,
// flower petals, leaves and a blurred background.
constexpr const char* kPhoto = "/usr/share/backgrounds/mate/nature/FreshFlower.jpg";

// Mean absolute difference per sample (0..255) between two pictures.
double MeanError(const std::vector<Triple>& a, const std::vector<Triple>& b) {
  EXPECT_EQ(a.size(), b.size());
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int c = 0; c < 3; ++c) sum += std::abs(int{a[i][c]} - int{b[i][c]});
  }
  return a.empty() ? 0 : sum / (3.0 * a.size());
}

// The same after averaging each picture over blocks of `side` x `side`
// pixels: what the eye sees from a distance, where dithering pays off.
double BlockMeanError(const std::vector<Triple>& a, const std::vector<Triple>& b, int width, int height,
                      int side) {
  double sum = 0;
  int blocks = 0;
  for (int top = 0; top + side <= height; top += side) {
    for (int left = 0; left + side <= width; left += side) {
      for (int c = 0; c < 3; ++c) {
        double meanA = 0, meanB = 0;
        for (int y = top; y < top + side; ++y) {
          for (int x = left; x < left + side; ++x) {
            meanA += a[static_cast<size_t>(y) * width + x][c];
            meanB += b[static_cast<size_t>(y) * width + x][c];
          }
        }
        sum += std::abs(meanA - meanB) / (side * side);
      }
      ++blocks;
    }
  }
  return sum / (3.0 * blocks);
}

std::vector<Triple> TriplesOf(const std::vector<uint8_t>& rgb) {
  std::vector<Triple> triples;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) triples.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  return triples;
}

// The mean error the tool's note reports ("mean error 1.93 per sample"),
// or -1 when no line reports one.
double ReportedError(const std::string& err) {
  const std::string key = "mean error ";
  const size_t at = err.find(key);
  return at == std::string::npos ? -1 : std::atof(err.c_str() + at + key.size());
}

// Runs a shell command (ImageMagick's tools), its messages kept in `log`;
// true when it succeeded.
bool Shell(const std::string& command, const std::string& log) {
  return std::system((command + " >" + log + " 2>&1").c_str()) == 0;
}

// The photo, scaled down to `width` x `height` as an 8-bit RGB PNG at
// `path`, and its pixels.
std::vector<Triple> PhotoPng(const std::string& path, int width, int height) {
  EXPECT_TRUE(Exists(kPhoto)) << kPhoto << " is missing: scripts/setup installs mate-backgrounds";
  const std::string size = std::to_string(width) + "x" + std::to_string(height) + "!";
  EXPECT_TRUE(Shell(std::string("convert ") + kPhoto + " -resize " + size + " -strip PNG24:" + path, path + ".log"));
  const PngContents png = ReadPngContents(path);
  EXPECT_TRUE(png.ok && png.colorType == PNG_COLOR_TYPE_RGB && png.bitDepth == 8);
  return TriplesOf(png.samples);
}

// ------------------------------------------------------------------ JPEG

void WriteJpegFixture(const std::string& path, const JpegFixture& jpeg, int quality) {
  WriteBytes(path, EncodeJpeg(jpeg, quality));
}

// The file's pixels as libjpeg decodes them, as RGB triples.
std::vector<Triple> DecodeJpegWithOracle(const std::string& path) { return TriplesOf(DecodeJpeg(ReadBytes(path), true)); }

// A smooth picture with an edge: what JPEG is made for.
JpegFixture SmoothJpeg(int components) {
  JpegFixture jpeg{64, 48, components, {}};
  for (int y = 0; y < jpeg.height; ++y) {
    for (int x = 0; x < jpeg.width; ++x) {
      const int edge = x > 40 ? 60 : 0;
      if (components == 1) {
        jpeg.samples.push_back(static_cast<uint8_t>(x * 3 + y + edge));
      } else {
        jpeg.samples.push_back(static_cast<uint8_t>(x * 3 + edge));
        jpeg.samples.push_back(static_cast<uint8_t>(y * 4));
        jpeg.samples.push_back(static_cast<uint8_t>(200 - x - y));
      }
    }
  }
  return jpeg;
}

// ------------------------------------------------------------------ tests

// Today's refusal stands where the build has no quantizer (the Windows
// tool); the tests below it skip there.
TEST(PictureSaveTest, RgbNeedsTheQuantizer) {
  if (kQuantizer) GTEST_SKIP() << "this zerov has the quantizer";
  ScratchDir dir;
  WritePngFixture(dir / "in.png", MakePng(PNG_COLOR_TYPE_RGB, 8, 2, 1, {1, 2, 3, 4, 5, 6}));
  const ToolRun run = RunTool({"save", dir / "in.png", dir / "out.gif"});
  EXPECT_EQ(run.status, kFailed);
  EXPECT_TRUE(Contains(run.err, "built without it (libimagequant)")) << run.err;
  EXPECT_FALSE(Exists(dir / "out.gif"));
}

// The photo at 256, 16 and 2 colours reads back at least as close to the
// picture as ImageMagick's `-colors N` of the same picture, and the note
// reports the error the GIF really has. Measured on this 320 x 240 picture
// (mean absolute error per sample of 255):
//   colours   zerov (dither 1)   ImageMagick 6.9.11 -colors N
//   256        1.57               2.26
//   16         5.17               8.02
//   2         21.48              17.42
// Two colours are the exception: one of them is black, so that the table
// has two entries (PowerOfTwoColoursMakeTablesOfThatSize), where
// ImageMagick chooses both.
TEST(PictureSaveTest, PhotoIsNoWorseThanImageMagickAtEachColourCount) {
  if (!kQuantizer) GTEST_SKIP() << "built without the quantizer";
  ASSERT_TRUE(HaveGifOracle());
  ScratchDir dir;
  const std::vector<Triple> photo = PhotoPng(dir / "photo.png", 320, 240);
  ASSERT_EQ(photo.size(), 320u * 240u);
  const struct {
    int colours;
    double ofTheirs;  // the most our error may be, as a share of theirs
  } counts[] = {{256, 1.0}, {16, 1.0}, {2, 1.3}};
  for (const auto& [colours, ofTheirs] : counts) {
    SCOPED_TRACE(colours);
    const std::string n = std::to_string(colours);
    const ToolRun run = RunTool({"save", "--colors", n, dir / "photo.png", dir / "ours.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, "photo.png: RGB reduced to ")) << run.err;
    const GifContents ours = DecodeGifWithOracle(dir / "ours.gif");
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_LE(std::set<Triple>(ours.colors.begin(), ours.colors.end()).size(), static_cast<size_t>(colours));

    ASSERT_TRUE(Shell("convert " + dir / "photo.png" + " -colors " + n + " " + dir / "theirs.gif", dir / "im.log"));
    const GifContents theirs = DecodeGifWithOracle(dir / "theirs.gif");
    ASSERT_TRUE(theirs.ok) << theirs.error;

    const double ourError = MeanError(ours.colors, photo);
    const double theirError = MeanError(theirs.colors, photo);
    EXPECT_LE(ourError, theirError * ofTheirs) << "zerov " << ourError << ", ImageMagick " << theirError;
    EXPECT_NEAR(ReportedError(run.err), ourError, 0.006) << run.err;
  }
}

// The size of the colour table a GIF's screen descriptor gives (0 without
// one), from the file's own bytes.
int GlobalTableEntries(const std::vector<uint8_t>& gif) {
  if (gif.size() < 13 || (gif[10] & 0x80) == 0) return 0;
  return 2 << (gif[10] & 7);
}

// --colors 2^k writes a table of 2^k entries. The module writes the table
// up to the palette's first black entry, which comes after the palette
// when it has none, so the quantizer's palette holds black. The bounds are
// this 320 x 240 photo's errors (mean absolute error per sample of 255)
// and 5 % more; before, when the table took twice the entries:
//   colours         2      4      8      16     32     64     128    256
//   error, now      21.48  12.39  8.34   5.17   3.88   2.82   2.09   1.57
//   bytes, now      4350   10026  14982  20059  25379  31371  38892  46822
//   error, before   16.07  9.85   7.60   5.24   3.95   2.96   2.17   1.61
//   bytes, before   6119   9707   15378  20931  27020  33976  41637  47635
// A picture of four colours, none black, keeps them exactly under
// --colors 4, at the price of a table of 8.
TEST(PictureSaveTest, PowerOfTwoColoursMakeTablesOfThatSize) {
  if (!kQuantizer) GTEST_SKIP() << "built without the quantizer";
  ASSERT_TRUE(HaveGifOracle());
  ScratchDir dir;
  const std::vector<Triple> photo = PhotoPng(dir / "photo.png", 320, 240);
  const double bounds[] = {22.6, 13.0, 8.8, 5.45, 4.1, 2.97, 2.2, 1.65};
  for (int k = 1; k <= 8; ++k) {
    const int colours = 1 << k;
    SCOPED_TRACE(colours);
    const ToolRun run = RunTool({"save", "--colors", std::to_string(colours), dir / "photo.png", dir / "out.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(GlobalTableEntries(ReadBytes(dir / "out.gif")), colours);
    const GifContents gif = DecodeGifWithOracle(dir / "out.gif");
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_LE(std::set<Triple>(gif.colors.begin(), gif.colors.end()).size(), static_cast<size_t>(colours));
    EXPECT_LE(MeanError(gif.colors, photo), bounds[k - 1]);
  }

  const std::vector<Triple> four = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 40}};
  PngFixture png;
  png.colorType = PNG_COLOR_TYPE_RGB;
  png.bitDepth = 8;
  png.width = 8;
  png.height = 4;
  std::vector<Triple> pixels;
  for (int i = 0; i < png.width * png.height; ++i) {
    pixels.push_back(four[(i / 3) % 4]);
    png.samples.insert(png.samples.end(), pixels.back().begin(), pixels.back().end());
  }
  WritePngFixture(dir / "four.png", png);
  const ToolRun run = RunTool({"save", "--colors", "4", dir / "four.png", dir / "four.gif"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(DecodeGifWithOracle(dir / "four.gif").colors, pixels);
  EXPECT_EQ(GlobalTableEntries(ReadBytes(dir / "four.gif")), 8);
}

// The same picture gives the same file whatever the threads that map it:
// alone (two mapping threads where there are two processors), as one of
// two jobs, and with the tool held to one processor (one thread).
TEST(PictureSaveTest, SavedBytesDoNotDependOnTheThreads) {
  if (!kQuantizer) GTEST_SKIP() << "built without the quantizer";
  ScratchDir dir;
  PhotoPng(dir / "photo.png", 1000, 760);  // three stripes of the dithering
  PhotoPng(dir / "other.png", 400, 300);
  ASSERT_EQ(mkdir((dir / "pair").c_str(), 0755), 0);
  const ToolRun alone = RunTool({"save", dir / "photo.png", dir / "alone.gif"});
  ASSERT_EQ(alone.status, 0) << alone.err;
  const ToolRun pair = RunTool({"save", "-j", "2", dir / "photo.png", dir / "other.png", "-o", dir / "pair"});
  ASSERT_EQ(pair.status, 0) << pair.err;
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);  // the tool inherits it
  const ToolRun pinned = RunTool({"save", dir / "photo.png", dir / "pinned.gif"});
  sched_setaffinity(0, sizeof all, &all);
  ASSERT_EQ(pinned.status, 0) << pinned.err;
  const std::vector<uint8_t> bytes = ReadBytes(dir / "alone.gif");
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(ReadBytes(dir / "pair/photo.gif"), bytes);
  EXPECT_EQ(ReadBytes(dir / "pinned.gif"), bytes);
}

// On a terminal the quantization has its own part of the progress line,
// named after the file, before the module's rows; the bar never goes back.
TEST(PictureSaveTest, ProgressLineShowsTheQuantizing) {
  if (!kQuantizer) GTEST_SKIP() << "built without the quantizer";
  ScratchDir dir;
  PhotoPng(dir / "photo.png", 1600, 1200);
  const ToolRun run = RunToolOnTerminal({"save", dir / "photo.png", dir / "out.gif"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "\rphoto.png: quantizing  [")) << run.err;
  EXPECT_TRUE(Contains(run.err, "\rphoto.png  [")) << run.err;
  std::vector<int> percents;  // in the order drawn
  int quantizingUpTo = -1;
  for (size_t at = run.err.find('\r'); at != std::string::npos; at = run.err.find('\r', at + 1)) {
    const size_t close = run.err.find("] ", at);
    if (close == std::string::npos) continue;
    const int percent = std::atoi(run.err.c_str() + close + 2);
    percents.push_back(percent);
    if (run.err.compare(at + 1, 21, "photo.png: quantizing") == 0) quantizingUpTo = percent;
  }
  ASSERT_FALSE(percents.empty()) << run.err;
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.err;
  EXPECT_EQ(percents.back(), 100) << run.err;
  EXPECT_GE(quantizingUpTo, 0) << run.err;
  EXPECT_LE(quantizingUpTo, 70) << run.err;
}

// Dithering trades a larger error per pixel for a smaller one over an
// area: at 16 colours the photo seen in blocks of 8 x 8 is closer with it.
TEST(PictureSaveTest, DitherLevelSpreadsTheErrorOverAnArea) {
  if (!kQuantizer) GTEST_SKIP() << "built without the quantizer";
  ScratchDir dir;
  const std::vector<Triple> photo = PhotoPng(dir / "photo.png", 320, 240);
  std::vector<Triple> decoded[2];
  for (int level : {0, 1}) {
    const ToolRun run = RunTool({"save", "--colors", "16", "--dither", std::to_string(level), dir / "photo.png",
                                 dir / ("d" + std::to_string(level) + ".gif")});
    ASSERT_EQ(run.status, 0) << run.err;
    const GifContents gif = DecodeGifWithOracle(dir / ("d" + std::to_string(level) + ".gif"));
    ASSERT_TRUE(gif.ok) << gif.error;
    decoded[level] = gif.colors;
  }
  EXPECT_LT(BlockMeanError(decoded[1], photo, 320, 240, 8), BlockMeanError(decoded[0], photo, 320, 240, 8));
  EXPECT_GT(MeanError(decoded[1], photo), MeanError(decoded[0], photo));
}

// The threads of process `pid`.
std::vector<int> TasksOf(int pid) {
  std::vector<int> tasks;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') tasks.push_back(std::atoi(entry->d_name));
    }
    closedir(dir);
  }
  return tasks;
}

bool HasThreadNamed(int pid, const std::string& name) {
  for (int task : TasksOf(pid)) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// Ctrl-C while the quantizer works on a large photo is answered at once,
// even when the tool gets only a sliver of a processor: one processor,
// shared with a busy thread of the test while the tool's threads run at
// the lowest priority, leaves it about 1/70 of it. Between two of the
// library's progress calls such a tool waits over ten seconds (the first
// step over this photo takes 0.2 s of processor time), and the save alone
// takes minutes.
TEST(PictureSaveTest, CtrlCWhileQuantizingIsAnsweredOnABusyProcessor) {
  if (!kQuantizer) GTEST_SKIP() << "built without the quantizer";
  ScratchDir dir;
  PhotoPng(dir / "photo.png", 4000, 3000);
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const int cpu = sched_getcpu();
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // The tool inherits this thread's one processor; the thread then takes
  // back its own mask.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  ToolSetup setup;
  setup.timeoutSeconds = 30;
  ToolProcess tool({"save", dir / "photo.png", dir / "out.gif"}, setup);
  sched_setaffinity(0, sizeof all, &all);
  ASSERT_TRUE(tool.WaitUntil([&] { return HasThreadNamed(tool.pid(), "zerov-quantize"); }))
      << "the quantizer's thread never appeared";
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    while (!stop.load(std::memory_order_relaxed)) {
    }
  });
  for (int task : TasksOf(tool.pid())) setpriority(PRIO_PROCESS, static_cast<id_t>(task), 19);
  const auto signalled = std::chrono::steady_clock::now();
  tool.Signal(SIGINT);
  const ToolRun run = tool.Wait();
  const double answeredAfter =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  stop = true;
  busy.join();
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.killedBy, 0);
  EXPECT_EQ(run.status, kCancelled) << run.err;
  EXPECT_TRUE(Contains(run.err, "photo.png: cancelled")) << run.err;
  EXPECT_LT(answeredAfter, 5.0);
  EXPECT_EQ(Others(dir, {"photo.png", "photo.png.log"}), std::vector<std::string>{});
}

// Every RGB colour type and depth. Pictures of few colours come back
// exactly (the quantizer has room for each); transparency is flattened
// over the background with a warning naming it; the 32767-pixel row has
// more colours than a palette holds.
TEST(PictureSaveTest, EveryRgbPngTypeSavesAsItsColours) {
  if (!kQuantizer) GTEST_SKIP() << "built without the quantizer";
  ASSERT_TRUE(HaveGifOracle());
  struct Case {
    const char* name;
    PngFixture png;
    std::vector<std::string> options;
    std::vector<Triple> colours;  // what the GIF must show
    int tolerance;                // per sample, for each pixel
    const char* warning;          // "" for none
  };
  const std::vector<Triple> six = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200},
                                   {250, 250, 0}, {0, 0, 0},     {255, 255, 255}};
  // w x h pixels cycling through `six`, with `alpha` (nullptr: none) and
  // samples at `depth` bits.
  auto picture = [&](int w, int h, int depth, const std::vector<int>& alpha) {
    PngFixture png;
    png.colorType = alpha.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    png.bitDepth = depth;
    png.width = w;
    png.height = h;
    const int scale = depth == 16 ? 257 : 1;
    for (int i = 0; i < w * h; ++i) {
      for (int c = 0; c < 3; ++c) png.samples.push_back(static_cast<uint16_t>(six[i % 6][c] * scale));
      if (!alpha.empty()) png.samples.push_back(static_cast<uint16_t>(alpha[i % alpha.size()] * scale));
    }
    return png;
  };
  // What pixel i shows over `background` with `alpha`, as composed in 8 bits.
  auto over = [&](int count, const std::vector<int>& alpha, const Triple& background) {
    std::vector<Triple> colours;
    for (int i = 0; i < count; ++i) {
      const int a = alpha.empty() ? 255 : alpha[i % alpha.size()];
      Triple pixel;
      for (int c = 0; c < 3; ++c) pixel[c] = static_cast<uint8_t>((six[i % 6][c] * a + background[c] * (255 - a) + 127) / 255);
      colours.push_back(pixel);
    }
    return colours;
  };
  const Triple white = {255, 255, 255}, black = {0, 0, 0}, orange = {255, 128, 0};
  const Triple shortOrange = {255, 136, 0};  // #f80: each digit doubled
  const std::vector<int> holes = {255, 0, 255, 255, 0};  // a cycle of 5 against 6 colours
  const std::vector<int> half = {128, 255, 0, 64};

  std::vector<Case> cases = {
      {"rgb8 1x1", picture(1, 1, 8, {}), {}, over(1, {}, white), 0, ""},
      {"rgb8", picture(7, 5, 8, {}), {}, over(35, {}, white), 0, ""},
      {"rgb16", picture(7, 5, 16, {}), {}, over(35, {}, white), 0, ""},
      {"rgba8 over white", picture(7, 5, 8, holes), {}, over(35, holes, white), 0, "flattened over white"},
      {"rgba8 over black", picture(7, 5, 8, holes), {"--background", "black"}, over(35, holes, black), 0,
       "flattened over black"},
      {"rgba16 over orange", picture(7, 5, 16, holes), {"--background", "#FF8000"}, over(35, holes, orange), 0,
       "flattened over #FF8000"},
      {"rgba8 partly transparent", picture(6, 4, 8, half), {"--background", "#f80"}, over(24, half, shortOrange), 1,
       "flattened over #f80"},
  };
  // tRNS marks one RGB colour transparent.
  PngFixture keyed = picture(7, 5, 8, {});
  keyed.transparency = {10, 200, 10};
  std::vector<Triple> keyedColours = over(35, {}, white);
  for (Triple& colour : keyedColours) {
    if (colour == Triple{10, 200, 10}) colour = orange;
  }
  cases.push_back({"rgb8 tRNS", keyed, {"--background", "#ff8000"}, keyedColours, 0, "flattened over #ff8000"});
  // The widest row the host takes, a ramp of over a thousand colours.
  PngFixture ramp;
  ramp.colorType = PNG_COLOR_TYPE_RGB;
  ramp.width = 32767;
  ramp.height = 1;
  std::vector<Triple> rampColours;
  for (int x = 0; x < ramp.width; ++x) {
    const Triple colour = {static_cast<uint8_t>(x * 255 / 32766), static_cast<uint8_t>(x / 64 % 256), 90};
    rampColours.push_back(colour);
    for (int c = 0; c < 3; ++c) ramp.samples.push_back(colour[c]);
  }
  cases.push_back({"rgb8 32767x1", ramp, {}, rampColours, 12, ""});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WritePngFixture(dir / "in.png", c.png);
    std::vector<std::string> args = {"save", dir / "in.png", dir / "out.gif"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), c.warning[0] != '\0' ? 2u : 1u) << run.err;
    if (c.warning[0] != '\0') {
      EXPECT_TRUE(Contains(lines[0], "warning: " + dir / "in.png" + ": transparency " + c.warning)) << lines[0];
    }
    EXPECT_TRUE(Contains(lines.back(), "RGB reduced to ")) << lines.back();
    const GifContents gif = DecodeGifWithOracle(dir / "out.gif");
    ASSERT_TRUE(gif.ok) << gif.error;
    EXPECT_EQ(gif.width, c.png.width);
    EXPECT_EQ(gif.height, c.png.height);
    ASSERT_EQ(gif.colors.size(), c.colours.size());
    int worst = 0;
    for (size_t i = 0; i < c.colours.size(); ++i) {
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{gif.colors[i][k]} - int{c.colours[i][k]}));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

// A gray JPEG stays grayscale, exactly as libjpeg decodes it; a colour one
// is quantized like any RGB picture; a cut one fails naming where it ends,
// a CMYK one as such, and one above --max-pixels from its header.
TEST(PictureSaveTest, JpegFilesSaveAsTheyDecode) {
  if (!kJpeg) GTEST_SKIP() << "built without libjpeg";
  ASSERT_TRUE(HaveGifOracle());
  ScratchDir dir;
  WriteJpegFixture(dir / "gray.jpg", SmoothJpeg(1), 90);
  WriteJpegFixture(dir / "colour.jpg", SmoothJpeg(3), 90);
  const std::vector<uint8_t> whole = ReadBytes(dir / "colour.jpg");
  WriteBytes(dir / "cut.jpg", std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));

  const ToolRun gray = RunTool({"save", dir / "gray.jpg", dir / "gray.gif"});
  ASSERT_EQ(gray.status, 0) << gray.err;
  EXPECT_EQ(gray.err, "");  // nothing to quantize
  const GifContents grayGif = DecodeGifWithOracle(dir / "gray.gif");
  ASSERT_TRUE(grayGif.ok) << grayGif.error;
  EXPECT_EQ(grayGif.colors, DecodeJpegWithOracle(dir / "gray.jpg"));

  if (kQuantizer) {
    const ToolRun colour = RunTool({"save", dir / "colour.jpg", dir / "colour.gif"});
    ASSERT_EQ(colour.status, 0) << colour.err;
    EXPECT_TRUE(Contains(colour.err, "RGB reduced to ")) << colour.err;
    const GifContents colourGif = DecodeGifWithOracle(dir / "colour.gif");
    ASSERT_TRUE(colourGif.ok) << colourGif.error;
    EXPECT_EQ(colourGif.width, 64);
    EXPECT_EQ(colourGif.height, 48);
    // The error the tool reports against the pixels it decoded is the
    // error against libjpeg's own decode: the two decodes agree.
    const double error = MeanError(colourGif.colors, DecodeJpegWithOracle(dir / "colour.jpg"));
    EXPECT_NEAR(ReportedError(colour.err), error, 0.006) << colour.err;
    EXPECT_LT(error, 4.0);  // 2.72 measured: a smooth ramp of over a thousand colours
  }

  // Through a pipe, where the first bytes that tell JPEG from PNG cannot
  // be read again by seeking back.
  ToolSetup piped;
  piped.stdinPipe = true;
  piped.input = ReadBytes(dir / "gray.jpg");
  ASSERT_LE(piped.input.size(), 65536u);
  const ToolRun fromPipe = RunTool({"save", "/dev/stdin", dir / "piped.gif"}, piped);
  ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
  EXPECT_EQ(ReadBytes(dir / "piped.gif"), ReadBytes(dir / "gray.gif"));

  JpegFixture cmyk{8, 8, 4, std::vector<uint8_t>(8 * 8 * 4, 40)};
  WriteJpegFixture(dir / "cmyk.jpg", cmyk, 90);
  // Refusals, each before anything is written.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refusals[] = {
      {{"save", dir / "cut.jpg", dir / "out.gif"},
       "cut.jpg: truncated JPEG file (it ends at byte " + std::to_string(whole.size() / 2) + ")"},
      {{"save", dir / "cmyk.jpg", dir / "out.gif"}, "cmyk.jpg: CMYK JPEG files are not supported"},
      {{"save", "--max-pixels", "3000", dir / "gray.jpg", dir / "out.gif"},
       "gray.jpg: 64 x 48 pixels (needs 3072 bytes) is more than the limit of 3000 pixels (--max-pixels)"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    const ToolRun run = RunTool(refusal.args);
    EXPECT_EQ(run.status, kFailed);
    ASSERT_EQ(run.ErrorLines().size(), 1u) << run.err;
    EXPECT_TRUE(Contains(run.err, refusal.error)) << run.err;
    EXPECT_FALSE(Exists(dir / "out.gif"));
  }
}

// A JPEG cut short and closed with an end marker, as an interrupted copy
// may be, fails with libjpeg's warning; with --salvage, save and estimate
// go on and say from which row the picture is made up, and the GIF holds
// libjpeg's own decode of the file, the rows above that as the whole file
// has them.
TEST(PictureSaveTest, ADamagedJpegFailsOrIsSavedWithItsMadeUpRowsNamed) {
  if (!kJpeg) GTEST_SKIP() << "built without libjpeg";
  ASSERT_TRUE(HaveGifOracle());
  ScratchDir dir;
  const JpegFixture gray = SmoothJpeg(1);
  WriteJpegFixture(dir / "whole.jpg", gray, 90);
  const std::vector<uint8_t> whole = ReadBytes(dir / "whole.jpg");
  const size_t scan = JpegScanDataAt(whole);
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(scan + (whole.size() - scan) / 3));
  cut.insert(cut.end(), {0xFF, 0xD9});
  WriteBytes(dir / "cut.jpg", cut);
  const std::string cause = "damaged JPEG file (Corrupt JPEG data: premature end of data segment)";
  for (const char* command : {"save", "estimate"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, dir / "cut.jpg"};
    if (std::string(command) == "save") args.push_back(dir / "out.gif");
    const ToolRun refused = RunTool(args);
    EXPECT_EQ(refused.status, kFailed);
    ASSERT_EQ(refused.ErrorLines().size(), 1u) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "cut.jpg: " + cause)) << refused.err;
    EXPECT_FALSE(Exists(dir / "out.gif"));
  }

  const ToolRun saved = RunTool({"save", "--salvage", dir / "cut.jpg", dir / "out.gif"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  ASSERT_EQ(saved.ErrorLines().size(), 1u) << saved.err;
  const int first = FirstMadeUpRow(saved.err);
  ASSERT_GT(first, 0) << saved.err;
  ASSERT_LT(first, gray.height) << saved.err;
  EXPECT_TRUE(Contains(saved.err, "warning: " + dir / "cut.jpg" + ": " + cause + "; rows " + std::to_string(first) +
                                      " to 47 of 48 are made up\n"))
      << saved.err;
  const GifContents gif = DecodeGifWithOracle(dir / "out.gif");
  ASSERT_TRUE(gif.ok) << gif.error;
  EXPECT_EQ(gif.colors, DecodeJpegWithOracle(dir / "cut.jpg"));
  const std::vector<Triple> intact = DecodeJpegWithOracle(dir / "whole.jpg");
  const auto row = [&](const std::vector<Triple>& pixels, int y) {
    return std::vector<Triple>(pixels.begin() + y * gray.width, pixels.begin() + (y + 1) * gray.width);
  };
  for (int y = 0; y < first; ++y) EXPECT_EQ(row(gif.colors, y), row(intact, y)) << "row " << y;
  EXPECT_NE(row(gif.colors, first), row(intact, first));

  const ToolRun estimated = RunTool({"estimate", "--salvage", dir / "cut.jpg"});
  EXPECT_EQ(estimated.status, 0) << estimated.err;
  EXPECT_EQ(estimated.err, saved.err);
}

// An estimate prepares the picture as the save does: the size it expects is
// the GIF's the save writes (a small picture is encoded whole), its bounds
// hold it, and it reports the same quantization.
TEST(PictureSaveTest, EstimateOfAnRgbPictureBoundsTheSavedGif) {
  if (!kQuantizer) GTEST_SKIP() << "built without the quantizer";
  ScratchDir dir;
  PhotoPng(dir / "photo.png", 160, 120);
  const ToolRun estimate = RunTool({"estimate", "--colors", "64", dir / "photo.png"});
  ASSERT_EQ(estimate.status, 0) << estimate.err;
  long expected = -1, low = -1, high = -1;
  ASSERT_EQ(std::sscanf(estimate.out.c_str() + (dir / "photo.png: ").size(),
                        "%ld bytes exactly (the module's bounds: %ld to %ld bytes)", &expected, &low, &high),
            3)
      << estimate.out;
  const ToolRun save = RunTool({"save", "--colors", "64", dir / "photo.png", dir / "photo.gif"});
  ASSERT_EQ(save.status, 0) << save.err;
  EXPECT_EQ(estimate.err, save.err);  // the same note
  const long size = static_cast<long>(ReadBytes(dir / "photo.gif").size());
  EXPECT_EQ(expected, size);
  EXPECT_LE(low, size);
  EXPECT_GE(high, size);
}

}  // namespace
}  // namespace zerov::test
