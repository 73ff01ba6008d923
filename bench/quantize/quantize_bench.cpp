// Saving an RGB photo as a GIF, measured side by side in one run:
//  - tool: `zerov save photo.png out.gif` against ImageMagick's
//    `convert photo.png -colors 256 out.gif` and Pillow's open-and-save,
//    whole commands: median wall time, the processor time of the command
//    (all its threads), the mean error of the GIF each wrote against the
//    PNG, and the file's size;
//  - busy: zerov (and convert) again beside one spinning process per
//    processor, and a loop of pure computation on one thread of this
//    process quiet and busy: what the machine itself gives a thread;
//  - settings: the tool's quantizer in this process (QuantizeToPalette) at
//    each speed, sample size, thread count and dither level: time,
//    processor time, error, and the size of the GIF the module writes;
//  - library: libimagequant's own steps on the photo, on 1, 2 and 4 OpenMP
//    threads with OpenMP's default waiting and with passive waiting (a
//    child of this program, started with OMP_WAIT_POLICY=passive), and its
//    remapping with and without dithering beside ours.
// The goals are printed with whether each is met. The program stops with
// status 1 when a command fails or a GIF does not decode.
//
// Usage: zerov_bench_quantize [PHOTO [WORK_DIR [REPEATS [SECTIONS]]]]
// SECTIONS: comma-separated, any of tool, busy, settings, library (default
// all).
#include <dlfcn.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <libimagequant.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "driver.h"
#include "image_convert.h"
#include "picture/png.h"
#include "picture/quantize.h"
#include "picture/quantize_remap.h"
#include "system/system.h"

namespace {

using namespace zerov;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zerov_bench_quantize: %s\n", what.c_str());
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ProcessorSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double OwnProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return ProcessorSeconds(usage);
}

cli::PngPicture LoadPhoto(const std::string& path) {
  cli::PngPicture picture;
  std::string error;
  if (!cli::ReadPng(path, 32767, &picture, &error)) Fail(path + ": " + error);
  if (picture.kind != cli::PngPicture::Kind::kRgb) Fail(path + ": not an RGB PNG");
  return picture;
}

// Mean absolute difference per sample between the first image of a GIF
// (decoded by giflib) and the RGB photo.
double GifError(const std::string& gif, const cli::PngPicture& photo) {
  int code = 0;
  GifFileType* file = DGifOpenFileName(gif.c_str(), &code);
  if (file == nullptr) Fail(gif + ": " + GifErrorString(code));
  if (DGifSlurp(file) != GIF_OK || file->ImageCount < 1) Fail(gif + ": " + GifErrorString(file->Error));
  const SavedImage& image = file->SavedImages[0];
  const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : file->SColorMap;
  if (map == nullptr || image.ImageDesc.Width != photo.width || image.ImageDesc.Height != photo.height) {
    Fail(gif + ": not one whole-canvas image with a colour table, as the photo");
  }
  // DGifSlurp has put the rows of an interlaced image (Pillow writes them)
  // in the picture's order.
  uint64_t sum = 0;
  const size_t width = static_cast<size_t>(photo.width);
  const size_t pixels = width * static_cast<size_t>(photo.height);
  for (size_t i = 0; i < pixels; ++i) {
    const GifColorType& colour = map->Colors[image.RasterBits[i] % map->ColorCount];
    const uint8_t* in = &photo.pixels[3 * i];
    sum += static_cast<uint64_t>(std::abs(in[0] - colour.Red) + std::abs(in[1] - colour.Green) +
                                 std::abs(in[2] - colour.Blue));
  }
  int ignored = 0;
  DGifCloseFile(file, &ignored);
  return static_cast<double>(sum) / (3.0 * static_cast<double>(pixels));
}

long FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) : -1;
}

// ----------------------------------------------------------------- commands
struct CommandRun {
  double wall = 0;       // seconds
  double processor = 0;  // seconds, all of the command's threads and children
};

// Runs argv with its output in `log`; stops the program when it fails.
CommandRun RunCommand(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto begin = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) Fail("cannot fork");
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  CommandRun run;
  run.wall = std::chrono::duration<double>(Clock::now() - begin).count();
  run.processor = ProcessorSeconds(usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("failed (see " + log + "): " + argv[0] + " " + argv[1]);
  return run;
}

struct Tool {
  const char* name;
  std::vector<std::string> argv;
  std::string output;
};

// Each tool's median wall and processor time over `repeats` rounds, the
// tools taking turns within a round.
std::vector<CommandRun> MedianRuns(const std::vector<Tool>& tools, int repeats, const std::string& work) {
  std::vector<std::vector<double>> walls(tools.size()), processors(tools.size());
  for (int round = 0; round < repeats; ++round) {
    for (size_t t = 0; t < tools.size(); ++t) {
      const CommandRun run = RunCommand(tools[t].argv, work + "/command.log");
      walls[t].push_back(run.wall);
      processors[t].push_back(run.processor);
    }
  }
  std::vector<CommandRun> medians;
  for (size_t t = 0; t < tools.size(); ++t) medians.push_back({Median(walls[t]), Median(processors[t])});
  return medians;
}

// One spinning process per processor, ended when this goes.
class Load {
 public:
  explicit Load(int processes) {
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (volatile unsigned n = 0;; n = n + 1) {
        }
      }
      if (pid > 0) spinners_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : spinners_) kill(pid, SIGKILL);
    for (pid_t pid : spinners_) waitpid(pid, nullptr, 0);
  }
  size_t size() const { return spinners_.size(); }

 private:
  std::vector<pid_t> spinners_;
};

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

// The first line of /proc/loadavg: how busy the machine is without us.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line.empty() ? "unknown" : line;
}

struct ToolFigures {
  CommandRun zerov, magick;
};

ToolFigures ToolSection(const std::string& photoPath, const cli::PngPicture& photo, const std::string& work,
                        int repeats) {
  const bool havePillow = std::system("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") == 0;
  std::vector<Tool> tools = {
      {"zerov save", {ZEROV_TOOL_PATH, "save", photoPath, work + "/zerov.gif"}, work + "/zerov.gif"},
      {"convert -colors 256", {"/usr/bin/convert", photoPath, "-colors", "256", work + "/magick.gif"},
       work + "/magick.gif"},
  };
  if (havePillow) {
    tools.push_back({"Pillow save",
                     {"/usr/bin/python3", "-c",
                      "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])", photoPath,
                      work + "/pillow.gif"},
                     work + "/pillow.gif"});
  }
  const std::vector<CommandRun> runs = MedianRuns(tools, repeats, work);
  std::printf("%-22s %9s %9s %9s %11s %12s\n", "command", "wall s", "CPU s", "CPU/wall", "mean error",
              "bytes");
  std::vector<double> errors;
  for (size_t t = 0; t < tools.size(); ++t) {
    errors.push_back(GifError(tools[t].output, photo));
    std::printf("%-22s %9.3f %9.3f %9.2f %11.3f %12ld\n", tools[t].name, runs[t].wall, runs[t].processor,
                runs[t].processor / runs[t].wall, errors[t], FileSize(tools[t].output));
  }
  if (!havePillow) std::printf("(no Pillow: /usr/bin/python3 cannot import PIL; apt-get install python3-pil)\n");
  const double ofMagick = runs[0].wall / runs[1].wall;
  std::printf("zerov / convert wall: %.2f (goal at most 0.50: %s)\n", ofMagick, Verdict(ofMagick <= 0.5));
  if (havePillow) std::printf("zerov / Pillow wall: %.2f\n", runs[0].wall / runs[2].wall);
  const double cpu = runs[0].processor / runs[0].wall;
  std::printf("zerov CPU / wall: %.2f (goal at most 1.50: %s)\n", cpu, Verdict(cpu <= 1.5));
  std::printf("zerov mean error: %.3f (goal at most 3.80: %s)\n", errors[0], Verdict(errors[0] <= 3.8));
  return {runs[0], runs[1]};
}

// Seconds of one thread of pure computation, no memory: what the machine
// itself gives one thread, quiet and busy, apart from any program's
// threads or waits.
volatile uint64_t gLoopResult;  // kept, so that the loop is not left out

double ComputeLoop() {
  const auto begin = Clock::now();
  uint64_t state = 1;
  for (uint64_t i = 0; i < 100000000u; ++i) state = state * 6364136223846793005u + 1442695040888963407u;
  gLoopResult = state;
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

double MedianComputeLoop(int repeats) {
  std::vector<double> seconds;
  for (int i = 0; i < repeats; ++i) seconds.push_back(ComputeLoop());
  return Median(seconds);
}

void BusySection(const std::string& photoPath, const std::string& work, int repeats, const ToolFigures& quiet) {
  const std::vector<Tool> tools = {
      {"zerov save", {ZEROV_TOOL_PATH, "save", photoPath, work + "/zerov-busy.gif"}, ""},
      {"convert -colors 256", {"/usr/bin/convert", photoPath, "-colors", "256", work + "/magick-busy.gif"}, ""},
  };
  std::vector<CommandRun> runs;
  size_t spinners = 0;
  std::printf("load average before: %s\n", LoadAverage().c_str());
  const double quietLoop = MedianComputeLoop(repeats);
  double busyLoop = 0;
  {
    Load load(cli::UsableProcessors());
    spinners = load.size();
    runs = MedianRuns(tools, repeats, work);
    busyLoop = MedianComputeLoop(repeats);
  }
  std::printf("beside %zu spinning processes:\n", spinners);
  std::printf("%-22s %9s %9s %12s\n", "command", "wall s", "CPU s", "busy/quiet");
  const CommandRun quietRuns[2] = {quiet.zerov, quiet.magick};
  for (size_t t = 0; t < tools.size(); ++t) {
    std::printf("%-22s %9.3f %9.3f %12.2f\n", tools[t].name, runs[t].wall, runs[t].processor,
                runs[t].wall / quietRuns[t].wall);
  }
  std::printf("%-22s %9.3f %9s %12.2f (quiet %.3f s)\n", "a loop on one thread", busyLoop, "",
              busyLoop / quietLoop, quietLoop);
  const double ratio = runs[0].wall / quiet.zerov.wall;
  std::printf("zerov busy / quiet wall: %.2f (goal at most 1.50: %s)\n", ratio, Verdict(ratio <= 1.5));
}

// ---------------------------------------------------------------- settings
struct Trial {
  double wall = 0, processor = 0, error = 0;
  long bytes = 0;
};

// QuantizeToPalette on a copy of the photo, the medians of `repeats`; the
// GIF the module writes of the last.
Trial Quantize(const cli::PngPicture& photo, const cli::QuantizeOptions& options, int repeats,
               driver::Module& module, const std::string& gif) {
  std::vector<double> walls, processors;
  static const std::atomic<bool> interrupted{false};
  cli::PngPicture indexed;
  cli::QuantizeReport report;
  for (int i = 0; i < repeats; ++i) {
    indexed = photo;
    std::string error;
    const double processor = OwnProcessorSeconds();
    const auto begin = Clock::now();
    if (!cli::QuantizeToPalette(&indexed, options, interrupted, &report, &error)) Fail("quantizing: " + error);
    walls.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    processors.push_back(OwnProcessorSeconds() - processor);
  }
  std::string error;
  auto file = driver::FileRef::Open(gif, driver::FileRef::Mode::kWrite, &error);
  if (!file) Fail(gif + ": " + error);
  const driver::Image image = cli::ImageFromPng(std::move(indexed));
  driver::Document document(module.entry());
  const driver::SaveOutcome saved = driver::SaveGif(document, image, *file);
  if (saved.result != 0) Fail(gif + ": save failed: " + driver::ResultText(saved.result));
  file.reset();
  return {Median(walls), Median(processors), report.meanError, FileSize(gif)};
}

void SettingsSection(const cli::PngPicture& photo, const std::string& work, int repeats) {
  std::string error;
  auto module = driver::Module::Load(ZEROV_MODULE_PATH, &error);
  if (!module) Fail("cannot load " + std::string(ZEROV_MODULE_PATH) + ": " + error);
  const cli::QuantizeOptions defaults;
  const int64_t all = int64_t{photo.width} * photo.height;
  std::printf("%-34s %8s %8s %11s %12s\n", "setting (others as the tool's)", "wall s", "CPU s", "mean error",
              "bytes");
  auto row = [&](const std::string& what, const cli::QuantizeOptions& options) {
    const Trial trial = Quantize(photo, options, repeats, *module, work + "/setting.gif");
    std::printf("%-34s %8.3f %8.3f %11.3f %12ld\n", what.c_str(), trial.wall, trial.processor, trial.error,
                trial.bytes);
  };
  cli::QuantizeOptions options = defaults;
  options.threads = cli::kMostRemapThreads;
  row("the tool's: speed " + std::to_string(defaults.speed) + ", sample " + std::to_string(defaults.samplePixels), options);
  for (int speed : {1, 3, 4, 5, 6, 7, 8, 10}) {
    if (speed == defaults.speed) continue;
    options = defaults;
    options.threads = cli::kMostRemapThreads;
    options.speed = speed;
    row("speed " + std::to_string(speed), options);
  }
  for (int64_t sample : {int64_t{125000}, int64_t{250000}, int64_t{500000}, int64_t{1000000}, int64_t{3000000}, all}) {
    for (int speed : {defaults.speed, 7}) {
      if (sample == defaults.samplePixels && speed == defaults.speed) continue;
      options = defaults;
      options.threads = cli::kMostRemapThreads;
      options.speed = speed;
      options.samplePixels = sample;
      row("sample " + (sample == all ? std::string("all") : std::to_string(sample)) + ", speed " +
              std::to_string(speed),
          options);
    }
  }
  for (int threads : {1, 2, 3, 4, 8}) {
    options = defaults;
    options.threads = threads;
    row("mapping threads " + std::to_string(threads), options);
  }
  for (float dither : {0.0f, 0.5f}) {
    options = defaults;
    options.threads = cli::kMostRemapThreads;
    options.dither = dither;
    char what[32];
    std::snprintf(what, sizeof what, "dither %.1f", static_cast<double>(dither));
    row(what, options);
  }
}

// ----------------------------------------------------------------- library
void SetOpenMpThreads(int threads) {
  using SetThreads = void (*)(int);
  const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  if (set != nullptr) set(threads);
}

struct Sample {
  const cli::PngPicture* photo;
  int step;
};

void SampleRow(liq_color out[], int row, int width, void* user) {
  const auto* sample = static_cast<const Sample*>(user);
  const uint8_t* in = sample->photo->pixels.data() +
                      size_t{3} * sample->photo->width * static_cast<size_t>(row) * sample->step;
  for (int x = 0; x < width; ++x, in += 3 * sample->step) out[x] = liq_color{in[0], in[1], in[2], 255};
}

// The library's search over every `step`-th pixel of every `step`-th row
// at `speed`: wall and processor seconds. Leaves the result in *result
// when asked.
std::pair<double, double> Search(const cli::PngPicture& photo, int step, int speed, liq_attr* attr,
                                 liq_result** result = nullptr) {
  liq_set_speed(attr, speed);
  Sample sample{&photo, step};
  liq_image* image = liq_image_create_custom(attr, SampleRow, &sample, (photo.width + step - 1) / step,
                                             (photo.height + step - 1) / step, 0);
  liq_result* quantized = nullptr;
  const double processor = OwnProcessorSeconds();
  const auto begin = Clock::now();
  if (liq_image_quantize(image, attr, &quantized) != LIQ_OK) Fail("libimagequant's search failed");
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  const double used = OwnProcessorSeconds() - processor;
  if (result != nullptr) {
    *result = quantized;
  } else {
    liq_result_destroy(quantized);
  }
  liq_image_destroy(image);
  return {wall, used};
}

// The step of the tool's sample of the photo: the smallest whose sample
// has at most QuantizeOptions::samplePixels pixels.
int ToolSampleStep(const cli::PngPicture& photo) {
  const int64_t most = cli::QuantizeOptions{}.samplePixels;
  int step = 1;
  while (int64_t{(photo.width + step - 1) / step} * ((photo.height + step - 1) / step) > most) ++step;
  return step;
}

// The searches on 1, 2 and 4 OpenMP threads, as rows: of every pixel at
// the library's default speed (what the tool searched before), and of the
// tool's sample at its speed; `waiting` names OpenMP's policy in this
// process.
void SearchRows(const cli::PngPicture& photo, const char* waiting) {
  liq_attr* attr = liq_attr_create();
  const int speed = cli::QuantizeOptions{}.speed;
  const std::string sample = "sample 1/" + std::to_string(ToolSampleStep(photo)) + "^2, speed " + std::to_string(speed);
  for (int threads : {1, 2, 4}) {
    SetOpenMpThreads(threads);
    for (const auto& [what, step, atSpeed] :
         {std::make_tuple(std::string("all pixels, speed 4"), 1, 4), std::make_tuple(sample, ToolSampleStep(photo), speed)}) {
      const auto [wall, used] = Search(photo, step, atSpeed, attr);
      std::printf("search %-22s %d thread%s, %-8s %8.3f %8.3f\n", what.c_str(), threads, threads == 1 ? " " : "s",
                  waiting, wall, used);
    }
  }
  SetOpenMpThreads(1);
  liq_attr_destroy(attr);
}

// The mapping of the photo onto one palette: the library's (with and
// without dithering, 1 and 4 threads) and ours.
void RemapRows(const cli::PngPicture& photo) {
  liq_attr* attr = liq_attr_create();
  liq_result* result = nullptr;
  SetOpenMpThreads(1);
  Search(photo, ToolSampleStep(photo), cli::QuantizeOptions{}.speed, attr, &result);
  const size_t pixels = static_cast<size_t>(photo.width) * photo.height;
  std::vector<uint8_t> indices(pixels);
  Sample whole{&photo, 1};
  for (int threads : {1, 4}) {
    for (float dither : {1.0f, 0.0f}) {
      SetOpenMpThreads(threads);
      liq_image* image = liq_image_create_custom(attr, SampleRow, &whole, photo.width, photo.height, 0);
      liq_set_dithering_level(result, dither);
      const double processor = OwnProcessorSeconds();
      const auto begin = Clock::now();
      if (liq_write_remapped_image(result, image, indices.data(), indices.size()) != LIQ_OK) {
        Fail("libimagequant's remapping failed");
      }
      const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
      const double used = OwnProcessorSeconds() - processor;
      const liq_palette& palette = *liq_get_palette(result);
      uint64_t sum = 0;
      for (size_t i = 0; i < pixels; ++i) {
        const liq_color& c = palette.entries[indices[i]];
        const uint8_t* in = &photo.pixels[3 * i];
        sum += static_cast<uint64_t>(std::abs(in[0] - c.r) + std::abs(in[1] - c.g) + std::abs(in[2] - c.b));
      }
      std::printf("library remap, dither %.0f, %d thread%s %8.3f %8.3f %11.3f\n", static_cast<double>(dither),
                  threads, threads == 1 ? " " : "s", wall, used, static_cast<double>(sum) / (3.0 * pixels));
      liq_image_destroy(image);
    }
  }
  SetOpenMpThreads(1);
  std::vector<cli::Rgb> found;
  const liq_palette& palette = *liq_get_palette(result);
  for (unsigned i = 0; i < palette.count; ++i) found.push_back({palette.entries[i].r, palette.entries[i].g, palette.entries[i].b});
  for (int threads : {1, 2}) {
    for (float dither : {1.0f, 0.0f}) {
      cli::RemapJob job;
      job.rgb = photo.pixels.data();
      job.width = photo.width;
      job.height = photo.height;
      job.dither = dither;
      job.threads = threads;
      std::vector<cli::Rgb> moved = found;
      uint64_t sum = 0;
      const double processor = OwnProcessorSeconds();
      const auto begin = Clock::now();
      cli::RemapPicture(job, &moved, indices.data(), &sum);
      const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
      std::printf("our mapping, dither %.0f, %d thread%s   %8.3f %8.3f %11.3f\n", static_cast<double>(dither),
                  threads, threads == 1 ? " " : "s", wall, OwnProcessorSeconds() - processor,
                  static_cast<double>(sum) / (3.0 * pixels));
    }
  }
  liq_result_destroy(result);
  liq_attr_destroy(attr);
}

void LibrarySection(const std::string& photoPath, const cli::PngPicture& photo, const std::string& work) {
  std::printf("%-46s %8s %8s %11s\n", "step", "wall s", "CPU s", "mean error");
  SearchRows(photo, "spinning");
  // OpenMP reads its waiting policy when it starts: a child of this
  // program, started with it set, measures the passive waits.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("OMP_WAIT_POLICY", "passive", 1);
    execl("/proc/self/exe", "zerov_bench_quantize", photoPath.c_str(), work.c_str(), "1", "passive-search",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("the passive-waiting child failed");
  RemapRows(photo);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string photoPath = argc > 1 && argv[1][0] != 0 ? argv[1] : ZEROV_BENCH_PHOTO;
  const std::string work = argc > 2 && argv[2][0] != 0 ? argv[2] : ZEROV_BENCH_WORK_DIR;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string sections = argc > 4 && argv[4][0] != 0 ? argv[4] : "tool,busy,settings,library";
  auto wanted = [&](const char* part) {
    std::istringstream list(sections);
    for (std::string item; std::getline(list, item, ',');) {
      if (item == part) return true;
    }
    return false;
  };
  const cli::PngPicture photo = LoadPhoto(photoPath);
  if (wanted("passive-search")) {  // the library section's child
    SearchRows(photo, "passive");
    return 0;
  }
  std::printf("zerov_bench_quantize: %s, %d x %d; median of %d runs per figure; %d processors usable\n",
              photoPath.c_str(), photo.width, photo.height, repeats, cli::UsableProcessors());
  std::printf("load average: %s\n", LoadAverage().c_str());
  ToolFigures quiet;
  if (wanted("tool") || wanted("busy")) {
    std::printf("\nTOOL (whole commands, RGB PNG -> GIF, taking turns)\n");
    quiet = ToolSection(photoPath, photo, work, repeats);
  }
  if (wanted("busy")) {
    std::printf("\nBUSY (the same, every processor busy)\n");
    BusySection(photoPath, work, repeats, quiet);
  }
  if (wanted("settings")) {
    std::printf("\nSETTINGS (QuantizeToPalette in this process: the palette's search and the mapping)\n");
    SettingsSection(photo, work, std::max(1, repeats / 2));
  }
  if (wanted("library")) {
    std::printf("\nLIBRARY (libimagequant's own steps; our mapping on the same palette)\n");
    LibrarySection(photoPath, photo, work);
  }
  return 0;
}
