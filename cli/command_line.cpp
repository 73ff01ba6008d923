#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zerov::cli {
namespace {

// What each command takes besides --module (which all take).
struct CommandTraits {
  const char* name;
  Command command;
  bool takesOutput;   // -o DIR, -j N, the two-argument form
  bool takesRead;     // --salvage, --max-total-pixels N (reading a GIF)
  bool takesPixels;   // --max-pixels N (any file's pixels)
  int minInputs;
};

constexpr CommandTraits kCommands[] = {
    {"open", Command::kOpen, true, true, true, 1},
    {"save", Command::kSave, true, false, true, 1},
    {"info", Command::kInfo, false, true, true, 0},
    {"estimate", Command::kEstimate, false, false, true, 1},
    {"about", Command::kAbout, false, false, false, 0},
    {"modules", Command::kModules, false, false, false, 0},
};

const CommandTraits* FindCommand(const char* name) {
  for (const auto& traits : kCommands) {
    if (std::strcmp(traits.name, name) == 0) return &traits;
  }
  return nullptr;
}

bool ParsePositive(const std::string& text, int64_t limit, int64_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < 1 || parsed > limit) return false;
  *value = parsed;
  return true;
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  *line = CommandLine();
  if (argc < 2) {
    *error = "no command given";
    return false;
  }
  const std::string first = argv[1];
  if (first == "-h" || first == "--help" || first == "help") {
    line->command = Command::kHelp;
    return true;
  }
  if (first == "--version") {
    line->command = Command::kVersion;
    return true;
  }
  const CommandTraits* traits = FindCommand(argv[1]);
  if (traits == nullptr) {
    *error = "unknown command '" + first + "'";
    return false;
  }
  line->command = traits->command;

  std::vector<std::string> positional;
  bool moduleOption = false;
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      line->command = Command::kHelp;
      return true;
    }
    // Accept both "--name value" and "--name=value"; "-jN" for -j.
    std::string name = arg;
    std::string value;
    bool hasValue = false;
    const auto equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      hasValue = true;
    } else if (arg.rfind("-j", 0) == 0 && arg.size() > 2) {
      name = "-j";
      value = arg.substr(2);
      hasValue = true;
    }
    auto takeValue = [&](std::string* out) {
      if (hasValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    const bool outputOption = name == "-o" || name == "--output-dir" || name == "-j" || name == "--jobs";
    const bool readOption = name == "--salvage" || name == "--max-total-pixels";
    const bool pixelOption = name == "--max-pixels";
    if ((outputOption && !traits->takesOutput) || (readOption && !traits->takesRead) ||
        (pixelOption && !traits->takesPixels)) {
      *error = name + " does not apply to '" + traits->name + "'";
      return false;
    }
    if (name == "--module") {
      moduleOption = true;
      // `zerov info --module` on its own asks what the module registered.
      if (!hasValue && i + 1 >= argc && traits->command == Command::kInfo) continue;
      if (!takeValue(&line->modulePath) || line->modulePath.empty()) {
        *error = "--module needs a path";
        return false;
      }
    } else if (name == "-o" || name == "--output-dir") {
      if (!takeValue(&line->outputDir) || line->outputDir.empty()) {
        *error = name + " needs a folder";
        return false;
      }
    } else if (name == "-j" || name == "--jobs") {
      std::string text;
      int64_t threads = 0;
      if (!takeValue(&text) || !ParsePositive(text, 1024, &threads)) {
        *error = name + " needs a number of threads from 1 to 1024";
        return false;
      }
      line->threads = static_cast<int>(threads);
    } else if (name == "--salvage") {
      if (hasValue) {
        *error = "--salvage takes no value";
        return false;
      }
      line->salvage = true;
    } else if (name == "--max-pixels" || name == "--max-total-pixels") {
      std::string text;
      int64_t* limit = name == "--max-pixels" ? &line->maxPixels : &line->maxTotalPixels;
      if (!takeValue(&text) || !ParsePositive(text, INT64_MAX, limit)) {
        *error = name + " needs a positive number of pixels";
        return false;
      }
    } else {
      *error = "unknown option '" + arg + "'";
      return false;
    }
  }

  if (traits->command == Command::kInfo && positional.empty() && moduleOption) {
    line->command = Command::kModules;
    return true;
  }
  if (traits->command == Command::kAbout || traits->command == Command::kModules) {
    if (!positional.empty()) {
      *error = std::string("'") + traits->name + "' takes no files";
      return false;
    }
    return true;
  }
  if (traits->takesOutput) {
    if (line->outputDir.empty()) {
      if (positional.size() != 2) {
        *error = std::string("'") + traits->name +
                 "' takes IN OUT, or several inputs with -o FOLDER";
        return false;
      }
      line->inputs.push_back(positional[0]);
      line->output = positional[1];
      return true;
    }
  }
  if (static_cast<int>(positional.size()) < std::max(traits->minInputs, 1)) {
    *error = std::string("'") + traits->name + "' needs at least one file";
    return false;
  }
  line->inputs = positional;
  return true;
}

const char* HelpText() {
  return R"(usage: zerov COMMAND [options] FILES

Commands:
  open IN.gif OUT.png          read a GIF through the module, write the canvas as PNG
  open A.gif B.gif... -o DIR   the same for several files, each to DIR/NAME.png
  save IN.png OUT.gif          save a palette, gray or 1-bit PNG as GIF through the module
  save A.png B.png... -o DIR   the same for several files, each to DIR/NAME.gif
  info IN.gif...               what the module reports for a GIF: size, mode, resolution,
                               palette, rows delivered (for a GIF it cannot open: what
                               the file declares, then why)
  estimate IN.png...           the module's lower and upper GIF size bounds for a PNG
  about                        the texts of the module's about box
  modules                      the module the tool loads and what it registers
                               (also: info --module)

Options:
  -o, --output-dir DIR  folder for the outputs of several inputs (must exist)
  -j, --jobs N          convert on N threads (default: one per processor)
  --salvage             open/info: go on past damaged image data, keep what decodes,
                        and warn naming the damage (without it a damaged file fails)
  --max-pixels N        refuse a canvas (open/info) or a PNG (save/estimate) of more
                        than N pixels, before memory is taken for it (default
                        268435456); the jobs of -j together hold at most what one
                        picture of N RGB pixels takes
  --max-total-pixels N  open/info: stop a GIF whose images deliver more than N
                        pixels in all, backdrop included (default 17179869184)
  --module PATH         the module to load (default: $ZEROV_MODULE, else ZEROV.ZKI
                        beside the tool, else ../plugin/ZEROV.ZKI)
  -h, --help            this text;  --version  the tool's version

Outputs are written to a temporary file in the target folder and renamed
when complete: a failed or interrupted run leaves no partial file and an
existing output untouched (its permissions and, where allowed, its owner
kept). An existing FIFO or character device is written into directly (a GIF
only into one the module can seek in, such as a null device). An output may
not be one of the inputs. Ctrl-C, SIGTERM and SIGHUP stop the running
conversions.

Exit status: 0 ok, 1 an operation failed, 2 usage error, 130 interrupted
(128 + the signal for SIGTERM and SIGHUP).
)";
}

}  // namespace zerov::cli
