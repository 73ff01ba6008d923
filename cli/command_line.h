// The tool's command line: commands, options, and the help text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "console.h"

namespace zerov::cli {

// Process exit statuses.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,      // an operation failed
  kExitUsage = 2,       // the command line is wrong
  kExitCancelled = 130  // interrupted (Ctrl-C), as a shell reports SIGINT
};

enum class Command { kHelp, kVersion, kOpen, kSave, kInfo, kEstimate, kAbout, kModules };

struct CommandLine {
  Command command = Command::kHelp;
  std::vector<std::string> inputs;
  std::string output;     // two-argument form: the output file
  std::string outputDir;  // -o DIR: outputs go there, named after the inputs
  int threads = 0;        // -j N; 0: one per processor, at most one per file
  bool salvage = false;
  int64_t maxPixels = int64_t{1} << 28;       // --max-pixels: one canvas or picture
  int64_t maxTotalPixels = int64_t{1} << 34;  // --max-total-pixels: all images of a read
  std::string modulePath;  // --module PATH; "" = ZEROV_MODULE or beside the tool
  // save and estimate, for RGB pictures:
  int colors = 256;      // --colors N, 2..256
  float dither = 1.0f;   // --dither LEVEL, 0..1
  std::array<uint8_t, 3> background = {255, 255, 255};  // --background COLOR
  std::string backgroundName = "white";  // the colour as given
  // info:
  bool json = false;       // --json: one JSON object per file
  bool allImages = false;  // --images: every image listed
  Verbosity verbosity = Verbosity::kNormal;  // -q, -v: the last one given
  std::string helpCommand;  // kHelp: the command whose help was asked for, "" for all
};

// Parses argv[1..]: the tool's own options (-h, --help, --version, -q, -v)
// or `help [COMMAND]`, the command, then its options and files in any
// order, "--" ending the options and "++" the command's words. A file named
// "-" is standard input (standard output as OUT), which an input list may
// name once and -o DIR not at all. False with *error set (a one-line reason
// naming a mistake on the line) on a usage error, including an option the
// command does not take and `help` with a word that is no command.
bool ParseCommandLine(int argc, char** argv, CommandLine* line, std::string* error);

// The text of `zerov --help` (every option and command), or with a command's
// name that of `zerov COMMAND --help` (its usage, what it does, the options
// it takes); generated from the commands and options the parser reads.
std::string HelpText(const std::string& command = "");

// What `zerov` alone prints: the usage line, the commands, where help is.
std::string ShortUsage();

// The words bash completion offers, one a line, from the same tables the
// parser reads: for "" the commands, then the options taken before a
// command; for a command its options, each with the name of its value when
// it takes one ("--jobs N"); for "help" the commands it explains. False for
// a word that is no command.
bool CompletionWords(const std::string& command, std::string* words);

}  // namespace zerov::cli
