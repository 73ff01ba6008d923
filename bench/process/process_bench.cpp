// Whole processes on small GIFs, side by side in one run: `zerov open X.gif
// Y.png` against giflib's `gif2rgb -o Y.rgb X.gif`, and `zerov info X.gif`
// against `giftext X.gif`, as people run them, one process per file. Each
// round runs every command once, in turn (the order reversed every other
// round); each figure is the median over the rounds. Rows of the tool's
// own start-up show where its time goes: `zerov --help` (the process, its
// libraries and the command line), `zerov modules` (the module located,
// registered and loaded as well).
//
// Usage: zerov_bench_process [INPUT_DIR [ROUNDS [ZEROV]]]: ROUNDS defaults to
// 400, ZEROV (another build of the tool, to compare) to this build's, laid
// out stripped as `make install` does (installed/bin/zerov).
// The goals: `zerov open` within 1.2x of gif2rgb, `zerov info` within 1.5x
// of giftext. A goal not met is printed as such; the program fails only when
// a command fails or the two sides' pixels differ.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "zerov_bench_process: %s\n", what.c_str());
  std::exit(1);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> wall, cpu, faults;  // one per round
};

// One run of `command` with its standard output and error in `log`: wall
// time from spawn to reaping, the child's CPU time and page faults. The
// timed runs print into the null device (`log` empty): a log file emptied
// for every run would make ext4 write it out at every close.
void Run(Command& command, const std::string& log) {
  std::vector<char*> args;
  for (const std::string& a : command.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.empty() ? "/dev/null" : log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const auto begin = Clock::now();
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    Fail("cannot run " + command.argv[0]);
  }
  int status = 0;
  struct rusage usage = {};
  if (wait4(pid, &status, 0, &usage) != pid) Fail("lost " + command.label);
  const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::vector<uint8_t> said = log.empty() ? std::vector<uint8_t>() : FileBytes(log);
    Fail(command.label + " failed (status " + std::to_string(status) + ") " + std::string(said.begin(), said.end()));
  }
  command.wall.push_back(wall);
  command.cpu.push_back(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6);
  command.faults.push_back(static_cast<double>(usage.ru_minflt + usage.ru_majflt));
}

// The PNG zerov wrote, as RGB triples (its palette expanded).
std::vector<uint8_t> PngAsRgb(const std::string& path, uint32_t* width, uint32_t* height) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) Fail(path + ": " + image.message);
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) Fail(path + ": " + image.message);
  *width = image.width;
  *height = image.height;
  return rgb;
}

// Before timing: zerov's PNG and gif2rgb's three planes hold the same pixels.
void CheckSamePixels(const std::string& name, const std::string& png, const std::string& planes) {
  uint32_t width = 0, height = 0;
  const std::vector<uint8_t> ours = PngAsRgb(png, &width, &height);
  const std::vector<uint8_t> r = FileBytes(planes + ".R"), g = FileBytes(planes + ".G"),
                             b = FileBytes(planes + ".B");
  const size_t pixels = size_t{width} * height;
  if (r.size() != pixels || g.size() != pixels || b.size() != pixels) {
    Fail(name + ": gif2rgb wrote planes of another size than zerov's " + std::to_string(width) + " x " +
         std::to_string(height));
  }
  for (size_t i = 0; i < pixels; ++i) {
    if (ours[3 * i] != r[i] || ours[3 * i + 1] != g[i] || ours[3 * i + 2] != b[i]) {
      Fail(name + ": zerov's and gif2rgb's pixels differ at pixel " + std::to_string(i));
    }
  }
}

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace

int main(int argc, char** argv) {
  const std::string inputs = argc > 1 && argv[1][0] != 0 ? argv[1] : ZEROV_BENCH_PROCESS_INPUT_DIR;
  const int rounds = argc > 2 ? std::max(3, std::atoi(argv[2])) : 400;
  const std::string work = ZEROV_BENCH_PROCESS_WORK_DIR;
  const std::string tool = argc > 3 && argv[3][0] != 0 ? argv[3] : ZEROV_TOOL_PATH;
  const std::string gif2rgb = "/usr/bin/gif2rgb", giftext = "/usr/bin/giftext";
  for (const std::string& peer : {gif2rgb, giftext}) {
    if (!Executable(peer)) Fail(peer + " missing (scripts/setup installs giflib-tools)");
  }
  struct Input {
    std::string name, path;
  };
  const std::vector<Input> files = {{"small.gif", inputs + "/small.gif"}, {"tiny.gif", inputs + "/tiny.gif"}};
  for (const Input& file : files) {
    if (FileBytes(file.path).empty()) Fail(file.path + ": missing (make_inputs.sh " + inputs + ")");
  }
  const std::string log = work + "/output.txt";

  std::printf("zerov_bench_process: whole commands, median of %d rounds, each command once a round\n", rounds);
  std::printf("zerov: %s\n", tool.c_str());
  std::printf("%-34s %10s %10s %8s\n", "command", "wall us", "CPU us", "faults");
  // Start-up alone, no GIF read.
  std::vector<Command> startup = {{"zerov --help", {tool, "--help"}, {}, {}, {}},
                                  {"zerov modules", {tool, "modules"}, {}, {}, {}}};
  bool allMet = true;
  for (const Input& file : files) {
    const std::string png = work + "/out.png", planes = work + "/out.rgb";
    Command open{"zerov open " + file.name, {tool, "open", file.path, png}, {}, {}, {}};
    Command rgb{"gif2rgb -o " + file.name, {gif2rgb, "-o", planes, file.path}, {}, {}, {}};
    Command info{"zerov info " + file.name, {tool, "info", file.path}, {}, {}, {}};
    Command text{"giftext " + file.name, {giftext, file.path}, {}, {}, {}};
    Run(open, log);
    Run(rgb, log);
    CheckSamePixels(file.name, png, planes);
    std::vector<Command*> all = {&open, &rgb, &info, &text};
    if (&file == &files.front()) {
      for (Command& command : startup) all.push_back(&command);
    }
    for (Command* command : all) {
      command->wall.clear(), command->cpu.clear(), command->faults.clear();
    }
    // A few rounds untimed: the files and programs in the page cache.
    for (int round = 0; round < rounds + 10; ++round) {
      const bool forward = round % 2 == 0;
      for (size_t i = 0; i < all.size(); ++i) Run(*all[forward ? i : all.size() - 1 - i], "");
      if (round == 9) {
        for (Command* command : all) command->wall.clear(), command->cpu.clear(), command->faults.clear();
      }
    }
    std::printf("%s: %zu bytes\n", file.name.c_str(), FileBytes(file.path).size());
    for (const Command* command : all) {
      std::printf("  %-32s %10.0f %10.0f %8.0f\n", command->label.c_str(), Median(command->wall) * 1e6,
                  Median(command->cpu) * 1e6, Median(command->faults));
    }
    struct Goal {
      const char* label;
      const Command& ours;
      const Command& peer;
      double most;
    };
    for (const Goal& goal : {Goal{"zerov open / gif2rgb", open, rgb, 1.2}, Goal{"zerov info / giftext", info, text, 1.5}}) {
      const double ratio = Median(goal.ours.wall) / Median(goal.peer.wall);
      const bool met = ratio <= goal.most;
      allMet = allMet && met;
      std::printf("  %-32s %9.2fx  goal %.1fx: %s\n", goal.label, ratio, goal.most, met ? "met" : "NOT met");
    }
  }
  std::printf("\nEvery process goal met: %s\n", allMet ? "yes" : "NO");
  return 0;
}
