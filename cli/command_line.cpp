#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zerov::cli {
namespace {

// Which commands take an option.
enum class OptionGroup {
  kOutput,  // the commands that write files
  kRead,    // the commands that read a GIF
  kPixels,  // the commands that bound a file's pixels
  kEvery,
};

struct CommandTraits {
  const char* name;
  Command command;
  bool takesOutput;  // kOutput options, and the two-argument form IN OUT
  bool takesRead;
  bool takesPixels;
  bool takesFiles;
  const char* help;
};

constexpr CommandTraits kCommands[] = {
    {"open", Command::kOpen, true, true, true, true,
     "IN.gif OUT.png: read a GIF through the module, write the canvas\n"
     "as PNG; A.gif B.gif... -o DIR: the same for several files, each\n"
     "to DIR/NAME.png"},
    {"save", Command::kSave, true, false, true, true,
     "IN.png OUT.gif: save a palette, gray or 1-bit PNG as GIF through\n"
     "the module; A.png B.png... -o DIR: the same for several files,\n"
     "each to DIR/NAME.gif"},
    {"info", Command::kInfo, false, true, true, true,
     "IN.gif...: what the module reports for a GIF: size, mode,\n"
     "resolution, palette, rows delivered (for a GIF it cannot open:\n"
     "what the file declares, then why)"},
    {"estimate", Command::kEstimate, false, false, true, true,
     "IN.png...: the module's lower and upper GIF size bounds for a PNG"},
    {"about", Command::kAbout, false, false, false, false, "the texts of the module's about box"},
    {"modules", Command::kModules, false, false, false, false,
     "the module the tool loads and what it registers\n(also: info --module)"},
};

enum class OptionId { kHelp, kOutputDir, kJobs, kSalvage, kMaxPixels, kMaxTotalPixels, kModule };

struct OptionTraits {
  OptionId id;
  OptionGroup group;
  const char* shortName;  // "" when it has none
  const char* longName;
  const char* valueName;  // nullptr for a flag
  const char* help;
};

constexpr OptionTraits kOptions[] = {
    {OptionId::kHelp, OptionGroup::kEvery, "-h", "--help", nullptr, "this text"},
    {OptionId::kOutputDir, OptionGroup::kOutput, "-o", "--output-dir", "DIR",
     "folder for the outputs of several inputs (must exist)"},
    {OptionId::kJobs, OptionGroup::kOutput, "-j", "--jobs", "N",
     "convert on N threads (default: one per processor)"},
    {OptionId::kSalvage, OptionGroup::kRead, "", "--salvage", nullptr,
     "open/info: go on past damaged image data, keep what decodes,\n"
     "and warn naming the damage (without it a damaged file fails)"},
    {OptionId::kMaxPixels, OptionGroup::kPixels, "", "--max-pixels", "N",
     "refuse a canvas (open/info) or a PNG (save/estimate) of more\n"
     "than N pixels, before memory is taken for it (default\n"
     "268435456); the jobs of -j together hold at most what one\n"
     "picture of N RGB pixels takes"},
    {OptionId::kMaxTotalPixels, OptionGroup::kRead, "", "--max-total-pixels", "N",
     "open/info: stop a GIF whose images deliver more than N\n"
     "pixels in all, backdrop included (default 17179869184)"},
    {OptionId::kModule, OptionGroup::kEvery, "", "--module", "PATH",
     "the module to load (default: $ZEROV_MODULE, else ZEROV.ZKI\n"
     "beside the tool, else ../plugin/ZEROV.ZKI)"},
};

constexpr const char* kHelpNotes =
    R"(Outputs are written to a temporary file in the target folder and renamed
when complete: a failed or interrupted run leaves no partial file and an
existing output untouched (its permissions and, where allowed, its owner
kept). An existing FIFO or character device is written into directly (a GIF
only into one the module can seek in, such as a null device). An output may
not be one of the inputs. Ctrl-C, SIGTERM and SIGHUP stop the running
conversions.

Exit status: 0 ok, 1 an operation failed, 2 usage error, 130 interrupted
(128 + the signal for SIGTERM and SIGHUP).)";

const CommandTraits* FindCommand(const std::string& name) {
  for (const auto& traits : kCommands) {
    if (name == traits.name) return &traits;
  }
  return nullptr;
}

bool Takes(const CommandTraits& command, OptionGroup group) {
  switch (group) {
    case OptionGroup::kOutput: return command.takesOutput;
    case OptionGroup::kRead: return command.takesRead;
    case OptionGroup::kPixels: return command.takesPixels;
    case OptionGroup::kEvery: return true;
  }
  return false;
}

bool IsNamed(const OptionTraits& option, const std::string& name) {
  return name == option.longName || (option.shortName[0] != '\0' && name == option.shortName);
}

const OptionTraits* FindOption(const std::string& name) {
  for (const auto& option : kOptions) {
    if (IsNamed(option, name)) return &option;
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

[[noreturn]] void Refuse(const std::string& message) { throw CLI::ParseError(message, kExitUsage); }

// An option's word split as the tool has always read it: "--name=value",
// "-jN" (the one short option that takes its value attached), else the whole
// word is the name. CLI11 reads more spellings than these ("-oDIR",
// "--salvage=true", "-hx" as -h then -x); the tool refuses them as before.
struct OptionWord {
  std::string name;
  std::string value;
  bool hasValue = false;
};

OptionWord SplitOptionWord(const std::string& word) {
  OptionWord split{word, "", false};
  const auto equals = word.find('=');
  if (word.rfind("--", 0) == 0 && equals != std::string::npos) {
    split = {word.substr(0, equals), word.substr(equals + 1), true};
  } else if (word.rfind("-j", 0) == 0 && word.size() > 2) {
    split = {"-j", word.substr(2), true};
  }
  return split;
}

// Registers on `app` the options that `command` takes (every option when it
// is null), each handed to `take` as soon as CLI11 has read it, with its
// value (nullptr for a flag).
template <typename Take>
void AddOptions(CLI::App& app, const CommandTraits* command, Take take) {
  app.set_help_flag();  // ours is in kOptions, with the tool's own reading
  for (const auto& traits : kOptions) {
    if (command != nullptr && !Takes(*command, traits.group)) continue;
    const std::string names = traits.shortName[0] != '\0'
                                  ? std::string(traits.shortName) + "," + traits.longName
                                  : std::string(traits.longName);
    const OptionTraits* option = &traits;
    CLI::Option* added = app.add_option(
        names,
        [take, option](const CLI::results_t& results) {
          take(*option, option->valueName != nullptr ? &results.back() : nullptr);
          return true;
        },
        traits.help);
    // Run as the option is read, so that the first mistake on the line is
    // the one reported and the option's word can still be told.
    added->trigger_on_parse();
    if (traits.valueName != nullptr) {
      added->option_text(traits.valueName);
    } else {
      added->expected(0);
    }
  }
}

// One command line after its command word. CLI11 finds the options and
// their values; what it leaves over (allow_extras) are the files, the "--"
// that ends the options, and the words that look like options but are none
// of this command's, in the order given.
class Parser {
 public:
  Parser(const CommandTraits& command, CommandLine* line) : command_(command), line_(line) {
    app_.allow_extras();
    AddOptions(app_, &command_, [this](const OptionTraits& option, const std::string* value) {
      Take(option, value);
    });
  }

  // Throws CLI::ParseError with the message to print, or CLI::CallForHelp.
  void Parse(int count, char** words) {
    words_.assign(words, words + count);
    unread_.assign(words_.rbegin(), words_.rend());
    try {
      app_.parse(unread_);
    } catch (const CLI::ArgumentMismatch&) {
      // The line ended where an option's value should have come: every word
      // has been read, the option last.
      const OptionTraits* option = FindOption(SplitOptionWord(words_.back()).name);
      if (option == nullptr) throw;
      Take(*option, nullptr);
    }
    Finish(Files());
  }

 private:
  // The word the option CLI11 has just read was given in. CLI11 takes the
  // words off the back of unread_: the last word taken is the option's, or
  // its value when that came as a word of its own.
  const std::string& TakenWord(const std::string* value) const {
    const size_t taken = words_.size() - unread_.size();
    const std::string& last = words_[taken - 1];
    if (value != nullptr && taken >= 2 && last == *value) return words_[taken - 2];
    return last;
  }

  // A word of the command line, `value` its value when CLI11 read one
  // (nullptr for a flag, or when the line ended first).
  void Take(const OptionTraits& option, const std::string* value) {
    Files();  // a stray option before this one is the first mistake
    const std::string& word = TakenWord(value);
    const OptionWord split = SplitOptionWord(word);
    if (!IsNamed(option, split.name) || (option.id == OptionId::kHelp && split.hasValue)) {
      Refuse("unknown option '" + word + "'");
    }
    const std::string* text = split.hasValue ? &split.value : value;
    switch (option.id) {
      case OptionId::kHelp:
        throw CLI::CallForHelp();
      case OptionId::kModule:
        moduleOption_ = true;
        // `zerov info --module` on its own (the line ends after it) asks what
        // the module registered.
        if (text == nullptr && command_.command == Command::kInfo) return;
        if (text == nullptr || text->empty()) Refuse("--module needs a path");
        line_->modulePath = *text;
        return;
      case OptionId::kOutputDir:
        if (text == nullptr || text->empty()) Refuse(split.name + " needs a folder");
        line_->outputDir = *text;
        return;
      case OptionId::kJobs: {
        int64_t threads = 0;
        if (text == nullptr || !ParsePositive(*text, 1024, &threads)) {
          Refuse(split.name + " needs a number of threads from 1 to 1024");
        }
        line_->threads = static_cast<int>(threads);
        return;
      }
      case OptionId::kSalvage:
        if (split.hasValue) Refuse("--salvage takes no value");
        line_->salvage = true;
        return;
      case OptionId::kMaxPixels:
      case OptionId::kMaxTotalPixels: {
        int64_t* limit = option.id == OptionId::kMaxPixels ? &line_->maxPixels : &line_->maxTotalPixels;
        if (text == nullptr || !ParsePositive(*text, INT64_MAX, limit)) {
          Refuse(split.name + " needs a positive number of pixels");
        }
        return;
      }
    }
  }

  // The files among the words CLI11 has left over so far. Before "--" a
  // word that begins with a dash is an option this command does not take,
  // or none of the tool's: CLI11 would take some of them as files ("-5"),
  // the tool never has.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& word : app_.remaining()) {
      if (!optionsEnded && word == "--") {
        optionsEnded = true;
      } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
        const std::string name = SplitOptionWord(word).name;
        if (FindOption(name) != nullptr) Refuse(name + " does not apply to '" + command_.name + "'");
        Refuse("unknown option '" + word + "'");
      } else {
        files.push_back(word);
      }
    }
    return files;
  }

  void Finish(std::vector<std::string> files) {
    const std::string quoted = std::string("'") + command_.name + "'";
    if (command_.command == Command::kInfo && files.empty() && moduleOption_) {
      line_->command = Command::kModules;
      return;
    }
    if (!command_.takesFiles) {
      if (!files.empty()) Refuse(quoted + " takes no files");
      return;
    }
    if (command_.takesOutput && line_->outputDir.empty()) {
      if (files.size() != 2) Refuse(quoted + " takes IN OUT, or several inputs with -o FOLDER");
      line_->inputs.push_back(files[0]);
      line_->output = files[1];
      return;
    }
    if (files.empty()) Refuse(quoted + " needs at least one file");
    line_->inputs = std::move(files);
  }

  const CommandTraits& command_;
  CommandLine* line_;
  CLI::App app_;
  std::vector<std::string> words_;   // the words after the command
  std::vector<std::string> unread_;  // those CLI11 has not read yet, last word first
  bool moduleOption_ = false;
};

// The help keeps the tool's usage line: CLI11's would put the options
// before the command, where the tool does not read them.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return "usage: zerov COMMAND [options] FILES\n";
  }
};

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
  const CommandTraits* command = FindCommand(first);
  if (command == nullptr) {
    *error = "unknown command '" + first + "'";
    return false;
  }
  line->command = command->command;
  Parser parser(*command, line);
  try {
    parser.Parse(argc - 2, argv + 2);
  } catch (const CLI::CallForHelp&) {
    line->command = Command::kHelp;
  } catch (const CLI::ParseError& mistake) {
    *error = mistake.what();
    return false;
  }
  return true;
}

std::string HelpText() {
  CLI::App app;
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(24);
  app.formatter(formatter);
  AddOptions(app, nullptr, [](const OptionTraits&, const std::string*) {});
  app.add_flag("--version", "the tool's version");
  for (const auto& command : kCommands) app.add_subcommand(command.name, command.help)->group("Commands");
  app.footer(kHelpNotes);
  return app.help();
}

}  // namespace zerov::cli
