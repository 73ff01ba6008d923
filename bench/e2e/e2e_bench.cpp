// End-to-end speed of the module against what else reads and writes GIF,
// measured side by side in one run on the same files in the page cache:
//  - read: our whole read sequence (driver::ReadGif through ENTRYPOINT1 of
//    the loaded ZEROV.ZKI) into the driver's canvas, against giflib's
//    DGifOpenFileName + DGifSlurp composed onto the same canvas, and against
//    stb_image's GIF loader;
//  - save: our whole save sequence (driver::SaveGif) against giflib's
//    EGifPutLine on the same indices;
//  - the tool: `zerov open X.gif Y.png` against ImageMagick's convert and
//    Pillow's open-and-save, whole commands, median wall time;
//  - memory: the module's peak of handles and buffers (Document::peakBytes)
//    and each command's peak resident set;
//  - the anchor inputs (make_anchor_inputs.sh): read and save rows as above,
//    pinned to one core, with the ratios the speed goals are stated in.
// Before timing, each peer's canvas is compared with ours; the program stops
// with status 1 when one differs.
//
// Usage: zerov_bench_e2e [PICTURE_DIR [WORK_DIR [REPEATS [SECTIONS [ANCHOR_DIR]]]]]
// SECTIONS: comma-separated, any of read, save, tool, anchor-read,
// anchor-save (default all).
#include <fcntl.h>
#include <sched.h>
#include <gif_lib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver.h"
#include "support/gif_builder.h"
#include "picture/png.h"

extern char** environ;

namespace {

using namespace zerov;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zerov_bench_e2e: %s\n", what.c_str());
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Seconds(const std::function<void()>& work) {
  const auto begin = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ------------------------------------------------------------------ inputs
cli::PngPicture LoadPicture(const std::string& path) {
  cli::PngPicture picture;
  std::string error;
  if (!cli::ReadPng(path, 32767, &picture, &error)) Fail(path + ": " + error);
  if (picture.kind != cli::PngPicture::Kind::kPalette) Fail(path + ": not a palette PNG");
  return picture;
}

driver::Image IndexedImage(const cli::PngPicture& picture) {
  driver::Image image;
  image.mode = MODE_INDEXED;
  image.width = picture.width;
  image.height = picture.height;
  image.pixels = picture.pixels;
  for (size_t i = 0; i < picture.palette.size(); ++i) {
    for (int c = 0; c < 3; ++c) image.palette[c][i] = picture.palette[i][c];
  }
  return image;
}

// A two-colour picture as a bitmap: 1 where the colour is dark.
driver::Image BitmapImage(const cli::PngPicture& picture) {
  driver::Image image;
  image.mode = MODE_BITMAP;
  image.width = picture.width;
  image.height = picture.height;
  image.pixels.resize(picture.pixels.size());
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const auto& rgb = picture.palette[picture.pixels[i]];
    image.pixels[i] = (rgb[0] + rgb[1] + rgb[2]) < 3 * 128 ? 1 : 0;
  }
  return image;
}

void SaveWithModule(driver::Module& module, const driver::Image& image, const std::string& path) {
  std::string error;
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kWrite, &error);
  if (!file) Fail(path + ": " + error);
  driver::Document doc(module.entry());
  const driver::SaveOutcome saved = driver::SaveGif(doc, image, *file);
  if (saved.result != 0) Fail(path + ": save failed: " + driver::ResultText(saved.result));
}

void WriteBytes(const std::vector<uint8_t>& bytes, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail(path + ": cannot write");
}

test::ColorTable TableOf(const cli::PngPicture& picture) {
  test::ColorTable table;
  for (const auto& rgb : picture.palette) table.push_back({rgb[0], rgb[1], rgb[2]});
  while (table.size() < 2) table.push_back({});
  return table;
}

struct Input {
  std::string name;
  std::string gif;
  std::string made;  // how the file was made
};

// Makes the GIFs in workDir unless they are there: the single images with
// the module's own save path, the interlaced copy and the animation (which
// the module cannot write) with the tests' GIF builder.
std::vector<Input> MakeInputs(driver::Module& module, const std::string& pictures,
                              const std::string& work) {
  auto have = [](const std::string& path) { return access(path.c_str(), R_OK) == 0; };
  std::vector<Input> inputs = {
      {"photo 8-bit", work + "/photo8.gif", "zerov save of photo8.png"},
      {"photo 8-bit interlaced", work + "/photo8i.gif", "GIF builder, photo8.png's indices, interlaced"},
      {"photo 1-bit", work + "/photo1.gif", "zerov save of photo1.png as a bitmap"},
      {"animation 640x480 x50", work + "/anim.gif", "GIF builder, frame00..49.png, local tables"},
      {"icon 256x256", work + "/icon.gif", "zerov save of icon.png"},
  };
  if (!have(inputs[0].gif) || !have(inputs[1].gif)) {
    const cli::PngPicture photo = LoadPicture(pictures + "/photo8.png");
    SaveWithModule(module, IndexedImage(photo), inputs[0].gif);
    test::ScreenSpec screen{static_cast<uint16_t>(photo.width), static_cast<uint16_t>(photo.height),
                            TableOf(photo)};
    test::ImageSpec image;
    image.width = screen.width;
    image.height = screen.height;
    image.interlaced = true;
    image.pixels = photo.pixels;
    image.minCodeSize = 8;
    test::GifBuilder gif;
    gif.Header().Screen(screen).Image(image).Trailer();
    WriteBytes(gif.bytes(), inputs[1].gif);
  }
  if (!have(inputs[2].gif)) {
    SaveWithModule(module, BitmapImage(LoadPicture(pictures + "/photo1.png")), inputs[2].gif);
  }
  if (!have(inputs[3].gif)) {
    test::GifBuilder gif;
    gif.Header().Screen({640, 480, {}, 8, 0, 0});
    for (int i = 0; i < 50; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame%02d.png", i);
      const cli::PngPicture frame = LoadPicture(pictures + name);
      test::ImageSpec image;
      image.width = static_cast<uint16_t>(frame.width);
      image.height = static_cast<uint16_t>(frame.height);
      image.localTable = TableOf(frame);
      image.pixels = frame.pixels;
      image.minCodeSize = 8;
      gif.GraphicControl(0x04, 4, 0).Image(image);
    }
    gif.Trailer();
    WriteBytes(gif.bytes(), inputs[3].gif);
  }
  if (!have(inputs[4].gif)) {
    SaveWithModule(module, IndexedImage(LoadPicture(pictures + "/icon.png")), inputs[4].gif);
  }
  return inputs;
}

// -------------------------------------------------------------------- read
struct Picture {  // a canvas: indices or RGB triples
  bool rgb = false;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  uint8_t palette[3][256] = {};
};

struct OurRead {
  Picture picture;
  int64_t peakBytes = 0;
};

OurRead ReadOurs(driver::Module& module, const std::string& path) {
  std::string error;
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
  if (!file) Fail(path + ": " + error);
  driver::Document doc(module.entry());
  driver::ReadOutcome read = driver::ReadGif(doc, *file);
  if (read.result != 0) Fail(path + ": our read failed: " + driver::ResultText(read.result));
  OurRead out;
  out.picture.rgb = read.canvas.mode == MODE_RGB;
  out.picture.width = read.canvas.width;
  out.picture.height = read.canvas.height;
  out.picture.pixels = std::move(read.canvas.pixels);
  std::memcpy(out.picture.palette, read.canvas.palette, sizeof out.picture.palette);
  out.peakBytes = doc.peakBytes();
  return out;
}

// giflib: the whole file with DGifSlurp, then the module's composition:
// backdrop of the background colour where images leave canvas uncovered,
// images in file order, clipped; RGB when there are several tables.
Picture ReadGiflib(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr || DGifSlurp(gif) != GIF_OK) Fail(path + ": giflib cannot read it");
  Picture out;
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  int tables = gif->SColorMap != nullptr ? 1 : 0;
  bool covered = false;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
    if (d.ColorMap != nullptr) ++tables;
    if (d.Left == 0 && d.Top == 0 && d.Width >= out.width && d.Height >= out.height) covered = true;
  }
  out.rgb = tables > 1;
  const int channels = out.rgb ? 3 : 1;
  out.pixels.assign(static_cast<size_t>(out.width) * out.height * channels, 0);
  const ColorMapObject* global = gif->SColorMap;
  if (!covered) {
    const int bg = gif->SBackGroundColor;
    for (size_t p = 0; p < out.pixels.size() / channels; ++p) {
      if (!out.rgb) {
        out.pixels[p] = static_cast<uint8_t>(bg);
      } else if (global != nullptr && bg < global->ColorCount) {
        out.pixels[3 * p] = global->Colors[bg].Red;
        out.pixels[3 * p + 1] = global->Colors[bg].Green;
        out.pixels[3 * p + 2] = global->Colors[bg].Blue;
      }
    }
  }
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const GifImageDesc& d = image.ImageDesc;
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : global;
    GifColorType rgb[256] = {};
    for (int c = 0; map != nullptr && c < map->ColorCount && c < 256; ++c) rgb[c] = map->Colors[c];
    const int right = std::min(out.width, d.Left + d.Width);
    const int bottom = std::min(out.height, d.Top + d.Height);
    for (int y = d.Top; y < bottom; ++y) {
      const GifByteType* row = image.RasterBits + static_cast<size_t>(y - d.Top) * d.Width;
      uint8_t* dst = out.pixels.data() + (static_cast<size_t>(y) * out.width + d.Left) * channels;
      const int n = right - d.Left;
      if (!out.rgb) {
        std::memcpy(dst, row, static_cast<size_t>(n));
      } else {
        for (int x = 0; x < n; ++x, dst += 3) {
          dst[0] = rgb[row[x]].Red;
          dst[1] = rgb[row[x]].Green;
          dst[2] = rgb[row[x]].Blue;
        }
      }
    }
  }
  if (!out.rgb && global != nullptr) {
    for (int c = 0; c < global->ColorCount; ++c) {
      out.palette[0][c] = global->Colors[c].Red;
      out.palette[1][c] = global->Colors[c].Green;
      out.palette[2][c] = global->Colors[c].Blue;
    }
  }
  DGifCloseFile(gif, &error);
  return out;
}

// stb_image: single images with stbi_load (first frame, from the file,
// palette looked up into RGBA); the animation with stbi_load_gif_from_memory
// (every frame composed into its own RGBA canvas), the file read first.
struct StbRead {
  int width = 0, height = 0, frames = 0;
  std::vector<uint8_t> lastRgba;  // the last frame
};

StbRead ReadStb(const std::string& path, bool animation) {
  StbRead out;
  int channels = 0;
  if (!animation) {
    stbi_uc* pixels = stbi_load(path.c_str(), &out.width, &out.height, &channels, 4);
    if (pixels == nullptr) Fail(path + ": stb_image cannot read it: " + stbi_failure_reason());
    out.frames = 1;
    out.lastRgba.assign(pixels, pixels + static_cast<size_t>(out.width) * out.height * 4);
    stbi_image_free(pixels);
    return out;
  }
  const std::vector<uint8_t> bytes = FileBytes(path);
  int* delays = nullptr;
  stbi_uc* pixels = stbi_load_gif_from_memory(bytes.data(), static_cast<int>(bytes.size()), &delays,
                                              &out.width, &out.height, &out.frames, &channels, 4);
  if (pixels == nullptr) Fail(path + ": stb_image cannot read it: " + stbi_failure_reason());
  const size_t frame = static_cast<size_t>(out.width) * out.height * 4;
  out.lastRgba.assign(pixels + frame * (out.frames - 1), pixels + frame * out.frames);
  stbi_image_free(pixels);
  stbi_image_free(delays);
  return out;
}

bool SameCanvas(const Picture& a, const Picture& b) {
  if (a.rgb != b.rgb || a.width != b.width || a.height != b.height || a.pixels != b.pixels) return false;
  return a.rgb || std::memcmp(a.palette, b.palette, sizeof a.palette) == 0;
}

// Our canvas as RGB triples next to stb's RGBA.
bool SameAsStb(const Picture& ours, const StbRead& stb) {
  if (ours.width != stb.width || ours.height != stb.height) return false;
  const size_t n = static_cast<size_t>(ours.width) * ours.height;
  for (size_t p = 0; p < n; ++p) {
    for (int c = 0; c < 3; ++c) {
      const uint8_t mine = ours.rgb ? ours.pixels[3 * p + c] : ours.palette[c][ours.pixels[p]];
      if (mine != stb.lastRgba[4 * p + c]) return false;
    }
  }
  return true;
}

// -------------------------------------------------------------------- save
void SaveGiflib(const driver::Image& image, const std::string& path) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) Fail(path + ": giflib cannot create it");
  const bool bitmap = image.mode == MODE_BITMAP;
  GifColorType colors[256] = {};
  for (int i = 0; i < 256; ++i) {
    colors[i] = {image.palette[0][i], image.palette[1][i], image.palette[2][i]};
  }
  if (bitmap) colors[0] = {255, 255, 255}, colors[1] = {0, 0, 0};
  ColorMapObject* map = GifMakeMapObject(bitmap ? 2 : 256, colors);
  if (EGifPutScreenDesc(gif, image.width, image.height, bitmap ? 1 : 8, 0, map) != GIF_OK ||
      EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) != GIF_OK) {
    Fail(path + ": giflib head failed");
  }
  std::vector<GifPixelType> row(static_cast<size_t>(image.width));
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(row.data(), image.pixels.data() + static_cast<size_t>(y) * image.width, row.size());
    if (EGifPutLine(gif, row.data(), image.width) != GIF_OK) Fail(path + ": giflib line failed");
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK) Fail(path + ": giflib close failed");
}

// The timed save: the file is not read back here, as giflib's side does not
// read its own.
void SaveOurs(driver::Module& module, const driver::Image& image, const std::string& path,
              int64_t* peakBytes) {
  std::string error;
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kWrite, &error);
  if (!file) Fail(path + ": " + error);
  driver::Document doc(module.entry());
  if (driver::SaveGif(doc, image, *file).result != 0) Fail(path + ": our save failed");
  if (peakBytes != nullptr) *peakBytes = doc.peakBytes();
}

// ---------------------------------------------------------------- commands
struct CommandRun {
  double seconds = 0;
  long maxRssKb = 0;
};

// Runs argv under /usr/bin/time, which reports the command's own peak
// resident set (a child spawned from this big process would count its pages).
CommandRun RunCommand(const std::vector<std::string>& argv, const std::string& rssFile) {
  std::vector<std::string> full = {"/usr/bin/time", "-f", "%M", "-o", rssFile};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto begin = Clock::now();
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    Fail("cannot run " + full[0]);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  CommandRun run;
  run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("command failed: " + argv[0] + " " + argv[1]);
  std::ifstream rss(rssFile);
  rss >> run.maxRssKb;
  return run;
}

CommandRun MedianRun(const std::vector<std::string>& argv, int repeats) {
  std::vector<double> times;
  long rss = 0;
  for (int i = 0; i < repeats; ++i) {
    const CommandRun run = RunCommand(argv, ZEROV_BENCH_WORK_DIR "/rss.txt");
    times.push_back(run.seconds);
    rss = std::max(rss, run.maxRssKb);
  }
  return {Median(times), rss};
}

// Pins the process to the core it runs on, so that both sides of every
// figure run on the same core without migrating; returns the mask to restore.
cpu_set_t PinToOneCore() {
  cpu_set_t previous;
  CPU_ZERO(&previous);
  sched_getaffinity(0, sizeof previous, &previous);
  int core = sched_getcpu();
  if (core < 0 || !CPU_ISSET(core, &previous)) {
    core = 0;
    while (core < CPU_SETSIZE && !CPU_ISSET(core, &previous)) ++core;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) Fail("cannot pin to one core");
  return previous;
}

// How many times to repeat work that took `once` seconds within one figure,
// so that the figure spans about 20 ms.
int TimesPerFigure(double once) { return std::clamp(static_cast<int>(0.02 / std::max(once, 1e-6)), 1, 200); }

// Read rows: ours, giflib and stb_image on each input, alternated, medians.
// True when ours was never slower than either.
bool ReadRows(driver::Module& module, const std::vector<Input>& inputs, int repeats) {
  std::printf("%-24s %9s %9s %9s %9s %8s %8s %11s\n", "input", "file KB", "ours ms", "giflib",
              "stb", "/giflib", "/stb", "module peak");
  bool neverSlower = true;
  for (const Input& input : inputs) {
    const bool animation = input.gif.find("anim") != std::string::npos;
    // Once before timing: the same canvas on every side.
    const OurRead ours = ReadOurs(module, input.gif);
    if (!SameCanvas(ours.picture, ReadGiflib(input.gif))) Fail(input.name + ": giflib's canvas differs from ours");
    if (!SameAsStb(ours.picture, ReadStb(input.gif, animation))) Fail(input.name + ": stb_image's canvas differs from ours");
    // A small file is read several times per figure, so that each figure
    // spans some milliseconds of the clock.
    const int times = TimesPerFigure(Seconds([&] { ReadOurs(module, input.gif); }));
    std::vector<double> tOurs, tGif, tStb;
    for (int r = 0; r < repeats; ++r) {
      tOurs.push_back(Seconds([&] { for (int i = 0; i < times; ++i) ReadOurs(module, input.gif); }) / times);
      tGif.push_back(Seconds([&] { for (int i = 0; i < times; ++i) ReadGiflib(input.gif); }) / times);
      tStb.push_back(Seconds([&] { for (int i = 0; i < times; ++i) ReadStb(input.gif, animation); }) / times);
    }
    const double o = Median(tOurs), g = Median(tGif), s = Median(tStb);
    neverSlower = neverSlower && o <= g && o <= s;
    std::printf("%-24s %9zu %9.2f %9.2f %9.2f %7.2fx %7.2fx %8lld KiB\n", input.name.c_str(),
                FileBytes(input.gif).size() / 1024, o * 1e3, g * 1e3, s * 1e3, g / o, s / o,
                static_cast<long long>(ours.peakBytes / 1024));
  }
  return neverSlower;
}

struct SaveInput {
  std::string name;
  driver::Image image;
};

// Save rows: ours and giflib's on the same indices, alternated, medians.
void SaveRows(driver::Module& module, const std::vector<SaveInput>& saves, const std::string& work,
              int repeats) {
  std::printf("%-24s %9s %9s %8s %11s %11s %11s\n", "input", "ours ms", "giflib", "/giflib",
              "ours bytes", "giflib bytes", "module peak");
  for (const SaveInput& save : saves) {
    const std::string oursPath = work + "/save_ours.gif", theirsPath = work + "/save_giflib.gif";
    int64_t peak = 0;
    SaveOurs(module, save.image, oursPath, &peak);
    const size_t oursBytes = FileBytes(oursPath).size();
    SaveGiflib(save.image, theirsPath);
    // Both files hold the same pixels: giflib reads ours back to the indices.
    const Picture back = ReadGiflib(oursPath);
    if (back.pixels != save.image.pixels) Fail(save.name + ": our saved file does not read back");
    const int times = TimesPerFigure(Seconds([&] { SaveOurs(module, save.image, oursPath, nullptr); }));
    std::vector<double> tOurs, tGif;
    for (int r = 0; r < repeats; ++r) {
      tOurs.push_back(Seconds([&] { for (int i = 0; i < times; ++i) SaveOurs(module, save.image, oursPath, nullptr); }) / times);
      tGif.push_back(Seconds([&] { for (int i = 0; i < times; ++i) SaveGiflib(save.image, theirsPath); }) / times);
    }
    const double o = Median(tOurs), g = Median(tGif);
    std::printf("%-24s %9.2f %9.2f %7.2fx %11zu %11zu %8lld KiB\n", save.name.c_str(), o * 1e3,
                g * 1e3, g / o, oursBytes, FileBytes(theirsPath).size(),
                static_cast<long long>(peak / 1024));
  }
}

// ----------------------------------------------------------- anchor inputs
struct Anchor {
  Input input;
  size_t expectedBytes;  // what make_anchor_inputs.sh makes
};

std::vector<Anchor> AnchorInputs(const std::string& dir) {
  return {
      {{"anchor photo 8-bit", dir + "/big.gif", "4000x3000, 256 colours"}, 11325734},
      {{"anchor interlaced", dir + "/big-interlaced.gif", "the same, interlaced"}, 11344292},
      {{"anchor 1-bit", dir + "/big-1bit.gif", "4000x3000, 2 colours"}, 988583},
      {{"anchor anim 61 RGB", dir + "/anim.gif", "61 x 640x480, local tables"}, 12034890},
      {{"anchor icon 256x256", dir + "/icon.gif", "256x256, 256 colours"}, 27644},
  };
}

// Our canvas of an indexed anchor as an image to save: the same indices and
// table; a two-colour one as a bitmap (1 where the colour is dark), the form
// a host saves a 1-bit picture in.
driver::Image SaveImageOf(driver::Module& module, const std::string& path, bool bitmap) {
  const OurRead read = ReadOurs(module, path);
  if (read.picture.rgb) Fail(path + ": not an indexed picture");
  driver::Image image;
  image.mode = MODE_INDEXED;
  image.width = read.picture.width;
  image.height = read.picture.height;
  image.pixels = read.picture.pixels;
  std::memcpy(image.palette, read.picture.palette, sizeof image.palette);
  if (bitmap) {
    image.mode = MODE_BITMAP;
    for (uint8_t& p : image.pixels) {
      const int sum = read.picture.palette[0][p] + read.picture.palette[1][p] + read.picture.palette[2][p];
      p = sum < 3 * 128 ? 1 : 0;
    }
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string pictures = argc > 1 && argv[1][0] != 0 ? argv[1] : ZEROV_BENCH_PICTURE_DIR;
  const std::string work = argc > 2 && argv[2][0] != 0 ? argv[2] : ZEROV_BENCH_WORK_DIR;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string sections = argc > 4 && argv[4][0] != 0 ? argv[4] : "read,save,tool,anchor-read,anchor-save";
  const std::string anchorDir = argc > 5 && argv[5][0] != 0 ? argv[5] : ZEROV_BENCH_ANCHOR_DIR;
  auto wanted = [&](const char* part) {
    std::istringstream list(sections);
    for (std::string item; std::getline(list, item, ',');) {
      if (item == part) return true;
    }
    return false;
  };

  std::string error;
  auto module = driver::Module::Load(ZEROV_MODULE_PATH, &error);
  if (!module) Fail("cannot load " + std::string(ZEROV_MODULE_PATH) + ": " + error);
  const std::vector<Input> inputs = MakeInputs(*module, pictures, work);

  std::printf("zerov_bench_e2e: median of %d runs per figure, sides alternated; files in the page cache\n",
              repeats);
  bool goalsMet = true;
  if (wanted("read")) {
    std::printf("\nREAD (ours: driver::ReadGif through ENTRYPOINT1 of the loaded ZEROV.ZKI)\n");
    goalsMet = ReadRows(*module, inputs, repeats) && goalsMet;
  }
  if (wanted("save")) {
    std::printf("\nSAVE (ours: driver::SaveGif, every selector; giflib: EGifPutLine per row)\n");
    SaveRows(*module,
             {{"photo 8-bit", IndexedImage(LoadPicture(pictures + "/photo8.png"))},
              {"photo 1-bit (bitmap)", BitmapImage(LoadPicture(pictures + "/photo1.png"))},
              {"icon 256x256", IndexedImage(LoadPicture(pictures + "/icon.png"))}},
             work, repeats);
  }
  if (wanted("anchor-read") || wanted("anchor-save")) {
    const std::vector<Anchor> anchors = AnchorInputs(anchorDir);
    std::vector<Input> anchorInputs;
    for (const Anchor& anchor : anchors) {
      const size_t bytes = FileBytes(anchor.input.gif).size();
      if (bytes == 0) Fail(anchor.input.gif + ": missing (make_anchor_inputs.sh " + anchorDir + ")");
      if (bytes != anchor.expectedBytes) {
        std::printf("warning: %s has %zu bytes, not the %zu the goals were measured on\n",
                    anchor.input.gif.c_str(), bytes, anchor.expectedBytes);
      }
      anchorInputs.push_back(anchor.input);
    }
    const cpu_set_t everyCore = PinToOneCore();
    if (wanted("anchor-read")) {
      std::printf("\nANCHOR READ (pinned to core %d; file to canvas, the animation as RGB)\n", sched_getcpu());
      goalsMet = ReadRows(*module, anchorInputs, repeats) && goalsMet;
    }
    if (wanted("anchor-save")) {
      std::printf("\nANCHOR SAVE (pinned to core %d; the indices our read gives, the 1-bit one as a bitmap)\n",
                  sched_getcpu());
      SaveRows(*module,
               {{"anchor photo 8-bit", SaveImageOf(*module, anchors[0].input.gif, false)},
                {"anchor 1-bit (bitmap)", SaveImageOf(*module, anchors[2].input.gif, true)},
                {"anchor icon 256x256", SaveImageOf(*module, anchors[4].input.gif, false)}},
               work, repeats);
    }
    sched_setaffinity(0, sizeof everyCore, &everyCore);
  }
  if (wanted("tool")) {
  std::printf("\nTOOL (whole commands, GIF -> PNG; median wall ms, peak RSS)\n");
  std::printf("%-24s %15s %15s %15s %9s %9s\n", "input", "zerov open", "convert", "Pillow", "conv/ours",
              "pil/ours");
  const bool havePillow = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  for (const Input& input : inputs) {
    const std::string out = work + "/tool_out.png";
    const CommandRun ours = MedianRun({ZEROV_TOOL_PATH, "open", input.gif, out}, repeats);
    const CommandRun magick = MedianRun({"/usr/bin/convert", input.gif, out}, repeats);
    CommandRun pillow;
    if (havePillow) {
      pillow = MedianRun({"/usr/bin/python3", "-c",
                          "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])",
                          input.gif, out},
                         repeats);
    }
    char pillowText[32] = "n/a";
    if (havePillow) std::snprintf(pillowText, sizeof pillowText, "%.0f ms %ld MB", pillow.seconds * 1e3, pillow.maxRssKb / 1024);
    std::printf("%-24s %6.0f ms %3ld MB %6.0f ms %3ld MB %15s %8.2fx %8.2fx\n", input.name.c_str(),
                ours.seconds * 1e3, ours.maxRssKb / 1024, magick.seconds * 1e3,
                magick.maxRssKb / 1024, pillowText, magick.seconds / ours.seconds,
                havePillow ? pillow.seconds / ours.seconds : 0.0);
  }
  }
  std::printf("\nInputs (in %s):\n", work.c_str());
  for (const Input& input : inputs) std::printf("  %-24s %s\n", input.name.c_str(), input.made.c_str());
  std::printf("Anchor inputs (in %s): make_anchor_inputs.sh\n", anchorDir.c_str());
  std::printf("\nRead never slower than giflib and stb_image: %s\n", goalsMet ? "yes" : "NO");
  return 0;
}
