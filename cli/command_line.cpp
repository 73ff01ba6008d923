#include "command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "system/paths.h"

namespace zerov::cli {
namespace {

// Which commands take an option.
enum class OptionGroup {
  kOutput,  // the commands that write files
  kRead,    // the commands that read a GIF
  kPixels,  // the commands that bound a file's pixels
  kPicture, // the commands that turn a picture into a host image
  kDamaged, // the commands that read a file that may be damaged: kRead's and kPicture's
  kInfo,    // info alone
  kEvery,
};

struct CommandSpec {
  const char* name;
  Command command;
  bool takesOutput;  // kOutput options, and the two-argument form IN OUT
  bool takesRead;
  bool takesPixels;
  bool takesPicture;
  bool takesFiles;
  const char* usage;    // what follows "zerov NAME [options]", one form a line
  const char* help;
  const char* streams;  // what "-" is for it, or null when it takes no files
};

constexpr CommandSpec kCommands[] = {
    {"open", Command::kOpen, true, true, true, false, true, "IN.gif OUT.png\nA.gif B.gif... -o DIR",
     "IN.gif OUT.png: read a GIF through the module, write the canvas\n"
     "as PNG; A.gif B.gif... -o DIR: the same for several files, each\n"
     "to DIR/NAME.png",
     "IN may be - for standard input (the GIF is read into memory first,\n"
     "at most --max-pixels bytes of it, since the module seeks in what it\n"
     "reads), OUT - for standard output (not a terminal); a file named -\n"
     "is ./-."},
    {"save", Command::kSave, true, false, true, true, true, "IN.png OUT.gif\nA.png B.jpg... -o DIR",
     "IN.png OUT.gif: save a PNG or JPEG as GIF through the module\n"
     "(RGB reduced to a palette first); A.png B.jpg... -o DIR: the\n"
     "same for several files, each to DIR/NAME.gif",
     "IN may be - for standard input, OUT - for standard output (not a\n"
     "terminal: the GIF is assembled in a temporary file first, since the\n"
     "module seeks in the file it writes); a file named - is ./-."},
    {"info", Command::kInfo, false, true, true, false, true, "IN.gif...",
     "IN.gif...: what the module reports for a GIF (size, mode,\n"
     "resolution, palette, rows delivered), then what the file holds:\n"
     "screen, tables, each image with its delay, disposal and\n"
     "transparency, loop count, comments, extensions, trailer (for a\n"
     "GIF it cannot open, that, then why)",
     "A file - is standard input (the GIF is read into memory first, at\n"
     "most --max-pixels bytes of it); a file named - is ./-."},
    {"estimate", Command::kEstimate, false, false, true, true, true, "IN.png...",
     "IN.png...: the size of the GIF a save of a PNG or JPEG would write\n"
     "(from a sample of rows when large), and the module's bounds of it",
     "A file - is standard input; a file named - is ./-."},
    {"about", Command::kAbout, false, false, false, false, false, "", "the texts of the module's about box",
     nullptr},
    {"modules", Command::kModules, false, false, false, false, false, "",
     "the module the tool loads and what it registers\n(also: info --module)", nullptr},
};

const CommandSpec* FindCommand(const std::string& name) {
  for (const auto& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

enum class OptionId {
  kOutputDir,
  kJobs,
  kSalvage,
  kMaxPixels,
  kMaxTotalPixels,
  kColors,
  kDither,
  kBackground,
  kModule,
  kJson,
  kImages,
  kQuiet,
  kVerbose,
};

struct OptionSpec {
  OptionId id;
  OptionGroup group;  // IsGlobal's options are also read before the command
  const char* shortName;  // "" when it has none
  const char* longName;
  const char* valueName;  // nullptr for a flag
  const char* refusal;    // what the message says of a value the option does not take
  const char* help;
};

constexpr OptionSpec kOptions[] = {
    {OptionId::kOutputDir, OptionGroup::kOutput, "-o", "--output-dir", "DIR", "needs a folder",
     "folder for the outputs of several inputs (must exist)"},
    {OptionId::kJobs, OptionGroup::kOutput, "-j", "--jobs", "N", "needs a number of threads from 1 to 1024",
     "convert on N threads (default: one per processor)"},
    {OptionId::kSalvage, OptionGroup::kDamaged, "", "--salvage", nullptr, "takes no value",
     "open/info: go on past damaged image data, open a file cut\n"
     "short or with a bad block as far as it goes, and warn naming\n"
     "the damage and the rows recovered; save/estimate: keep what a\n"
     "cut or corrupt PNG or JPEG decodes, and warn which rows are\n"
     "made up (without it such a file fails)"},
    {OptionId::kMaxPixels, OptionGroup::kPixels, "", "--max-pixels", "N", "needs a positive number of pixels",
     "refuse a canvas (open/info) or a picture (save/estimate) of more\n"
     "than N pixels, before memory is taken for it (default\n"
     "268435456); the jobs of -j together hold at most what one\n"
     "picture of N RGB pixels takes"},
    {OptionId::kMaxTotalPixels, OptionGroup::kRead, "", "--max-total-pixels", "N",
     "needs a positive number of pixels",
     "open/info: stop a GIF whose images deliver more than N\n"
     "pixels in all, backdrop included (default 17179869184)"},
    {OptionId::kColors, OptionGroup::kPicture, "", "--colors", "N", "needs a number of colours from 2 to 256",
     "save/estimate: reduce an RGB picture to at most N colours\n"
     "(default 256)"},
    {OptionId::kDither, OptionGroup::kPicture, "", "--dither", "LEVEL", "needs a level from 0 to 1",
     "save/estimate: Floyd-Steinberg dithering of an RGB picture,\n"
     "0 (none) to 1 (full, the default)"},
    {OptionId::kBackground, OptionGroup::kPicture, "", "--background", "COLOR",
     "needs a colour: #RRGGBB, #RGB or one of white, black, gray, red, green, blue, yellow, cyan, magenta",
     "save/estimate: the colour an RGB picture's transparency is\n"
     "flattened over: #RRGGBB, #RGB or a name such as black\n"
     "(default white)"},
    {OptionId::kJson, OptionGroup::kInfo, "", "--json", nullptr, "takes no value",
     "info: one JSON object per file, one line each (the fields:\n"
     "cli/README.md)"},
    {OptionId::kImages, OptionGroup::kInfo, "", "--images", nullptr, "takes no value",
     "info: list every image (by default the first 64; the rest\n"
     "are counted)"},
    {OptionId::kQuiet, OptionGroup::kEvery, "-q", "--quiet", nullptr, "takes no value",
     "errors only: no notes, warnings or progress"},
    {OptionId::kVerbose, OptionGroup::kEvery, "-v", "--verbose", nullptr, "takes no value",
     "also the module's own result code and the step that returned\n"
     "it (\"read-continue returned -30501 (ERR_BAD_GIF)\")"},
    {OptionId::kModule, OptionGroup::kEvery, "", "--module", "PATH", "needs a path",
     "the module to load (default: $ZEROV_MODULE, else ZEROV.ZKI\n"
     "beside the tool, else ../plugin/ZEROV.ZKI, else\n"
     "../lib/zerov/ZEROV.ZKI)"},
};

constexpr const char* kHelpNotes =
    R"(Outputs are written to a temporary file in the target folder and renamed
when complete: a failed or interrupted run leaves no partial file and an
existing output untouched (its permissions and, where allowed, its owner
kept). An existing FIFO or character device is written into directly (a GIF
only into one the module can seek in, such as a null device). An output may
not be one of the inputs. Ctrl-C, SIGTERM and SIGHUP stop the running
conversions.

A file named - is standard input, or as the output of open and save
standard output (never a terminal): a GIF read from it is held in memory,
at most --max-pixels bytes of it, and a GIF written to it is assembled in a
temporary file first, since the module seeks in its files. A file of that
name is ./-. -q and -v may come before the command or after it; the last
one given counts. zerov help COMMAND shows one command's usage and options.

Exit status: 0 ok, 1 an operation failed, 2 usage error, 130 interrupted
(128 + the signal for SIGTERM and SIGHUP).)";

// The options read before the command as well as after it.
bool IsGlobal(const OptionSpec& option) {
  return option.id == OptionId::kQuiet || option.id == OptionId::kVerbose;
}

// "-o,--output-dir" as CLI11 takes an option's names.
std::string NamesOf(const OptionSpec& option) {
  return option.shortName[0] != '\0' ? std::string(option.shortName) + "," + option.longName : option.longName;
}

bool Takes(const CommandSpec& command, OptionGroup group) {
  switch (group) {
    case OptionGroup::kOutput: return command.takesOutput;
    case OptionGroup::kRead: return command.takesRead;
    case OptionGroup::kPixels: return command.takesPixels;
    case OptionGroup::kPicture: return command.takesPicture;
    case OptionGroup::kDamaged: return command.takesRead || command.takesPicture;
    case OptionGroup::kInfo: return command.command == Command::kInfo;
    case OptionGroup::kEvery: return true;
  }
  return false;
}

// The option one of whose names is exactly `word`, or nullptr.
const OptionSpec* FindOption(const std::string& word) {
  for (const auto& option : kOptions) {
    if (word == option.longName || (option.shortName[0] != '\0' && word == option.shortName)) return &option;
  }
  return nullptr;
}

std::string Quoted(const char* name) { return std::string("'") + name + "'"; }

bool ParsePositive(const std::string& text, int64_t limit, int64_t* value) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || parsed < 1 || parsed > limit) return false;
  *value = parsed;
  return true;
}

// A level from 0 to 1 in decimal notation.
bool ParseLevel(const std::string& text, float* value) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return false;
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !(parsed >= 0.0 && parsed <= 1.0)) return false;
  *value = static_cast<float>(parsed);
  return true;
}

struct NamedColour {
  const char* name;
  std::array<uint8_t, 3> rgb;
};

constexpr NamedColour kNamedColours[] = {
    {"white", {255, 255, 255}}, {"black", {0, 0, 0}},     {"gray", {128, 128, 128}},
    {"grey", {128, 128, 128}},  {"red", {255, 0, 0}},     {"green", {0, 128, 0}},
    {"blue", {0, 0, 255}},      {"yellow", {255, 255, 0}}, {"cyan", {0, 255, 255}},
    {"magenta", {255, 0, 255}},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RRGGBB", "#RGB" (each digit doubled) or a name of kNamedColours, in
// any letter case.
bool ParseColour(const std::string& text, std::array<uint8_t, 3>* rgb) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const NamedColour& colour : kNamedColours) {
    if (lower == colour.name) {
      *rgb = colour.rgb;
      return true;
    }
  }
  if (text.size() != 7 && text.size() != 4) return false;
  if (text[0] != '#') return false;
  const size_t digits = text.size() == 7 ? 2 : 1;
  for (size_t channel = 0; channel < 3; ++channel) {
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
      const int digit = HexDigit(text[1 + channel * digits + i]);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    (*rgb)[channel] = static_cast<uint8_t>(digits == 1 ? value * 17 : value);
  }
  return true;
}

// Stores one value of `option` in *line; false, leaving *line as it was,
// if the option does not take it. CLI11 hands a flag over with the value
// "true", or with what followed '=' ("--salvage=1").
bool Store(OptionId option, const std::string& value, CommandLine* line) {
  int64_t number = 0;
  switch (option) {
    case OptionId::kOutputDir:
      if (value.empty()) return false;
      line->outputDir = value;
      return true;
    case OptionId::kJobs:
      if (!ParsePositive(value, 1024, &number)) return false;
      line->threads = static_cast<int>(number);
      return true;
    case OptionId::kSalvage:
      if (value != "true") return false;
      line->salvage = true;
      return true;
    case OptionId::kMaxPixels:
      return ParsePositive(value, INT64_MAX, &line->maxPixels);
    case OptionId::kMaxTotalPixels:
      return ParsePositive(value, INT64_MAX, &line->maxTotalPixels);
    case OptionId::kColors:
      if (!ParsePositive(value, 256, &number) || number < 2) return false;
      line->colors = static_cast<int>(number);
      return true;
    case OptionId::kDither:
      return ParseLevel(value, &line->dither);
    case OptionId::kBackground:
      if (!ParseColour(value, &line->background)) return false;
      line->backgroundName = value;
      return true;
    case OptionId::kModule:
      if (value.empty()) return false;
      line->modulePath = value;
      return true;
    case OptionId::kJson:
      if (value != "true") return false;
      line->json = true;
      return true;
    case OptionId::kImages:
      if (value != "true") return false;
      line->allImages = true;
      return true;
    case OptionId::kQuiet:
    case OptionId::kVerbose:
      if (value != "true") return false;
      line->verbosity = option == OptionId::kQuiet ? Verbosity::kQuiet : Verbosity::kVerbose;
      return true;
  }
  return false;
}

// A line refused in the tool's own words, thrown from an option's or a
// command's callback; CLI11 passes it out of parse() as it is.
class Refusal : public CLI::ParseError {
 public:
  explicit Refusal(const std::string& text) : CLI::ParseError("Refusal", text, kExitUsage) {}
};

std::string ValueRefusal(const OptionSpec& option) {
  return std::string(option.longName) + " " + option.refusal;
}

// The help: the tool's usage line (CLI11's would put the options before the
// command, where the tool does not read them), then every option once,
// whichever commands take it (its text says which), then the commands. A
// command's own help: its usage forms, what it does, the options it takes,
// what "-" is for it.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string) const override {
    const CommandSpec* command = CommandOf(app);
    if (command == nullptr) return "usage: zerov COMMAND [options] FILES\n";
    std::string usage;
    const std::string forms = command->usage;
    size_t start = 0;
    do {
      const size_t end = std::min(forms.find('\n', start), forms.size());
      usage += (usage.empty() ? "usage: zerov " : "       zerov ") + std::string(command->name) + " [options]";
      if (end > start) usage += " " + forms.substr(start, end - start);
      usage += "\n";
      start = end + 1;
    } while (start < forms.size());
    return usage;
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    if (const CommandSpec* command = CommandOf(app)) {
      std::string help = make_usage(app, name) + "\n" + command->help + "\n" +
                         make_group(get_label("Options"), false, Shown(app));
      if (command->streams != nullptr) help += "\n" + std::string(command->streams) + "\n";
      return help;
    }
    return make_usage(app, name) + make_group(get_label("Options"), false, EveryOption(app)) +
           make_subcommands(app, mode) + "\n" + make_footer(app);
  }

 private:
  // The command whose help `app` is, or null for the tool's.
  static const CommandSpec* CommandOf(const CLI::App* app) {
    return app->get_parent() == nullptr ? nullptr : FindCommand(app->get_name());
  }

  // The options of `owner` the help lists: those a command does not take
  // have no group.
  static std::vector<const CLI::Option*> Shown(const CLI::App* owner) {
    return owner->get_options(
        [](const CLI::Option* option) { return !option->get_group().empty() && option->nonpositional(); });
  }

  static std::vector<const CLI::Option*> EveryOption(const CLI::App* app) {
    std::vector<const CLI::Option*> listed;
    auto list = [&listed](const CLI::App* owner) {
      for (const CLI::Option* option : Shown(owner)) {
        const std::string names = option->get_name(false, true);
        const auto same = [&names](const CLI::Option* seen) { return seen->get_name(false, true) == names; };
        if (std::none_of(listed.begin(), listed.end(), same)) listed.push_back(option);
      }
    };
    for (const CLI::App* command : app->get_subcommands({})) list(command);
    list(app);
    return listed;
  }
};

// The tool's command line as one CLI::App: zerov's own flags, and a
// subcommand for each command with every option of kOptions and the files.
// CLI11 finds the command, each option in each of its spellings and its
// value; the callbacks check the values and the files and fill the
// CommandLine.
class Parser {
 public:
  explicit Parser(CommandLine* line) : line_(line) {
    auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(24);
    app_.formatter(formatter);
    app_.footer(kHelpNotes);
    app_.set_help_flag();  // ours is read as soon as it is met, see AddHelpFlag
    AddHelpFlag(&app_, "");
    app_.set_version_flag("--version", "", "the tool's and the module's versions, and the licence")->trigger_on_parse();  // as -h is
    for (const auto& option : kOptions) {
      if (IsGlobal(option)) AddGlobalOption(option);
    }
    for (const auto& command : kCommands) AddCommand(command);
    AddHelpCommand();
    app_.require_subcommand(1);
  }

  // Throws Refusal, another CLI::ParseError (MistakeText words it),
  // CLI::CallForHelp or CLI::CallForVersion.
  void Parse(int argc, char** argv) {
    words_.assign(argv + 1, argv + argc);
    try {
      app_.parse(argc, argv);
    } catch (const CLI::ArgumentMismatch&) {
      // `zerov info ... --module` with nothing after it asks what the module
      // registers; CLI11 has no option whose value may be missing at the
      // end of the line alone.
      const CLI::App* command = Given();
      if (command == nullptr || command->get_name() != "info" || words_.back() != "--module") throw;
      moduleAsked_ = true;
      app_.parse(argc - 1, argv);
    }
  }

  // The message for a line CLI11 refused: the tool's words where users
  // have always seen them, CLI11's own for the rest.
  std::string MistakeText(const CLI::ParseError& error) const {
    const CLI::App* command = Given();
    const std::vector<std::string> stray = app_.remaining();  // words zerov itself did not read
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command == nullptr) {
      return stray.empty() ? "no command given" : "unknown command '" + stray.front() + "'";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && command != nullptr) {
      if (stray.empty()) return "unknown option '" + command->remaining().front() + "'";
      if (words_.front() != command->get_name()) return "unknown command '" + stray.front() + "'";
      // After the command only "++" gives words back to zerov itself: CLI11
      // reads it as the end of a subcommand.
      return "'++' ends the command, '" + stray.front() + "' is left over (a file named ++ goes after --)";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
      // The line ended where the value of its last word should have come.
      if (const OptionSpec* option = FindOption(words_.back())) return ValueRefusal(*option);
    }
    return error.what();
  }

  // The tool's help, or that of `command`.
  std::string Help(const std::string& command) const {
    if (command.empty()) return app_.help();
    return app_.get_subcommand(command)->help();
  }

  // The command whose help the line asked for ("" for the tool's).
  const std::string& helpCommand() const { return helpCommand_; }

 private:
  // Read as soon as it is met, so that help asked for before a mistake is
  // help, even before one CLI11 meets while reading (a value missing at the
  // end of the line); CLI11's own help flag is looked at after every value
  // has been checked.
  // `command`: whose help it asks for ("" for the tool's).
  void AddHelpFlag(CLI::App* app, const char* command) {
    app->add_flag_callback(
           "-h,--help",
           [this, command] {
             helpCommand_ = command;
             throw CLI::CallForHelp();
           },
           "this text")
        ->trigger_on_parse();
  }

  // An option read before the command too. Each is stored as it is met, so
  // that of -q and -v the last one on the line counts, wherever each stands.
  void AddGlobalOption(const OptionSpec& option) {
    app_.add_option(
            NamesOf(option),
            [this, &option](const CLI::results_t& values) {
              for (const std::string& value : values) {
                if (!Store(option.id, value, line_)) throw Refusal(ValueRefusal(option));
              }
              return true;
            },
            option.help)
        ->expected(0)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->trigger_on_parse();
  }

  // `zerov help [COMMAND]`, not listed among the commands. Its word is read
  // as the files of a command are (see AddCommand), so that a command's name
  // there is no command of its own.
  void AddHelpCommand() {
    CLI::App* help = app_.add_subcommand("help")->group("");
    AddHelpFlag(help, "");
    help->add_option("command", helpWords_)
        ->expected(INT_MAX)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    help->callback([this] {
      if (helpWords_.size() > 1) throw Refusal("'help' takes one command");
      const std::string asked = helpWords_.empty() ? "" : helpWords_.front();
      if (!asked.empty() && asked != "help" && FindCommand(asked) == nullptr) {
        throw Refusal("unknown command '" + asked + "'");
      }
      helpCommand_ = asked == "help" ? "" : asked;
      throw CLI::CallForHelp();
    });
  }

  void AddCommand(const CommandSpec& command) {
    CLI::App* sub = app_.add_subcommand(command.name, command.help)->group("Commands");
    AddHelpFlag(sub, command.name);
    for (const auto& option : kOptions) AddOption(sub, command, option);
    // Every word that is neither an option nor its value is a file. CLI11
    // reads a positional that may take more words than its minimum in two
    // ways the tool does not: it splits a word in brackets ("[a,b]") into
    // a list, and a "--" met once the minimum is reached ends the command,
    // handing the words after it to zerov itself. A minimum of more words
    // than any line holds turns both off; Finish checks the count.
    sub->add_option("files", files_)
        ->expected(INT_MAX)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    sub->callback([this, sub, &command] { Finish(*sub, command); });
  }

  // Every command knows every option, so that one it does not take is
  // named in the refusal as any of its spellings is read.
  void AddOption(CLI::App* sub, const CommandSpec& command, const OptionSpec& option) {
    const bool taken = Takes(command, option.group);
    CLI::Option* added = sub->add_option(
        NamesOf(option),
        [this, &command, &option, taken](const CLI::results_t& values) {
          if (!taken) {
            throw Refusal(std::string(option.longName) + " does not apply to " + Quoted(command.name));
          }
          for (const std::string& value : values) {
            if (!Store(option.id, value, line_)) throw Refusal(ValueRefusal(option));
          }
          return true;
        },
        option.help);
    if (option.valueName == nullptr) {
      added->expected(0);
    } else {
      added->type_name(option.valueName);
      // The refusal names it even where the line ends before its value.
      if (!taken) added->expected(0, 1);
    }
    // Each value is checked, in the order given; the last one counts.
    added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (IsGlobal(option)) added->trigger_on_parse();  // as AddGlobalOption's
    if (!taken) added->group("");  // not in the help
  }

  void Finish(const CLI::App& sub, const CommandSpec& command) {
    line_->command = command.command;
    const std::string name = Quoted(command.name);
    if (command.command == Command::kInfo && files_.empty() && (moduleAsked_ || sub.count("--module") > 0)) {
      line_->command = Command::kModules;
      return;
    }
    if (!command.takesFiles) {
      if (!files_.empty()) throw Refusal(name + " takes no files");
      return;
    }
    if (command.takesOutput && line_->outputDir.empty()) {
      if (files_.size() != 2) throw Refusal(name + " takes IN OUT, or several inputs with -o FOLDER");
      line_->inputs.push_back(files_[0]);
      line_->output = files_[1];
      return;
    }
    if (files_.empty()) throw Refusal(name + " needs at least one file");
    line_->inputs = files_;
    CheckStandardStreams();
  }

  // "-" is standard input among the inputs, standard output as OUT.
  void CheckStandardStreams() const {
    const auto readers = std::count_if(line_->inputs.begin(), line_->inputs.end(), IsStandardStream);
    if (readers > 1) throw Refusal("'-' (standard input) is given twice; it can be read only once");
    if (line_->outputDir.empty()) return;
    if (IsStandardStream(line_->outputDir)) {
      throw Refusal("-o needs a folder, and '-' is standard output (a folder named - is ./-)");
    }
    if (readers > 0) {
      throw Refusal("-o DIR names each output after its input, and '-' (standard input) has no name: "
                    "convert it alone, as - OUT");
    }
  }

  // The command on the line, once CLI11 has read its name.
  const CLI::App* Given() const {
    const std::vector<CLI::App*> given = app_.get_subcommands();
    return given.empty() ? nullptr : given.front();
  }

  CommandLine* line_;
  CLI::App app_{"", "zerov"};
  std::vector<std::string> words_;  // argv[1..]
  std::vector<std::string> files_;
  std::vector<std::string> helpWords_;  // what followed `help`
  std::string helpCommand_;
  bool moduleAsked_ = false;  // --module ended the line of `info`
};

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error) {
  *line = CommandLine();
  Parser parser(line);
  try {
    parser.Parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    line->command = Command::kHelp;
    line->helpCommand = parser.helpCommand();
  } catch (const CLI::CallForVersion&) {
    line->command = Command::kVersion;
  } catch (const Refusal& refusal) {
    *error = refusal.what();
    return false;
  } catch (const CLI::ParseError& mistake) {
    *error = parser.MistakeText(mistake);
    return false;
  }
  return true;
}

std::string HelpText(const std::string& command) {
  CommandLine unused;
  return Parser(&unused).Help(command);
}

std::string ShortUsage() {
  std::string commands;
  for (const auto& command : kCommands) commands += std::string(commands.empty() ? "" : ", ") + command.name;
  return "usage: zerov COMMAND [options] FILES\n"
         "commands: " + commands + "\n"
         "zerov help COMMAND shows a command's usage and options, zerov --help all of them\n";
}

bool CompletionWords(const std::string& command, std::string* words) {
  words->clear();
  const auto add = [words](const std::string& word) { *words += word + "\n"; };
  const auto addOption = [&add](const OptionSpec& option) {
    const std::string value = option.valueName != nullptr ? std::string(" ") + option.valueName : "";
    if (option.shortName[0] != '\0') add(option.shortName + value);
    add(option.longName + value);
  };
  const CommandSpec* spec = FindCommand(command);
  if (command.empty() || command == "help") {
    for (const auto& each : kCommands) add(each.name);
    if (!command.empty()) return true;
    for (const char* own : {"-h", "--help", "--version"}) add(own);
    for (const auto& option : kOptions) {
      if (IsGlobal(option)) addOption(option);
    }
    return true;
  }
  if (spec == nullptr) return false;
  add("-h");
  add("--help");
  for (const auto& option : kOptions) {
    if (Takes(*spec, option.group)) addOption(option);
  }
  return true;
}

}  // namespace zerov::cli
