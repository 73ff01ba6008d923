// zerov: the GIF module driven from the command line through our own host.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cancel.h"
#include "command_line.h"
#include "console.h"
#include "convert.h"
#include "job.h"
#include "memory_budget.h"
#include "module_locate.h"
#include "picture/quantize.h"
#include "picture/quantize_remap.h"
#include "quoting.h"
#include "reports.h"
#include "system/paths.h"
#include "system/system.h"

using namespace zerov::cli;

namespace {

// The whole plan is made first, so a planning error returns kExitUsage before any conversion has
// run. In each job the plan index also names the console slot; main sizes the console by
// line.inputs.size(), so the plan must not hold more entries than that.
int RunConversions(const RunContext& context, const CommandLine& line, Command command) {
  std::vector<Conversion> plan;
  std::string error;
  const std::vector<OwnFile> ownFiles = {{ExecutablePath(), "the running zerov program"},
                                         {context.module->path(), "the module zerov has loaded"}};
  if (!PlanConversions(line, command == Command::kOpen ? ".png" : ".gif", ownFiles, &plan, &error)) {
    context.console->Error(error);
    return kExitUsage;
  }
  std::vector<std::string> labels;
  for (const auto& conversion : plan) labels.push_back(conversion.input);
  // Several threads may run this lambda at once. Its captures by reference stay valid because
  // RunJobs joins its threads before returning, and the jobs share the plan by reading it only.
  return RunJobs(context, labels, line.threads, [&](int index) {
    context.console->SlotStarted(index, DisplayName(BaseName(plan[index].input)));
    const JobOutcome outcome = command == Command::kOpen ? OpenOne(context, plan[index], index)
                                                         : SaveOne(context, plan[index], index);
    context.console->SlotDone(index);
    return outcome;
  });
}

int RunCommand(const RunContext& context, const CommandLine& line) {
  switch (line.command) {
    case Command::kOpen:
    case Command::kSave:
      return RunConversions(context, line, line.command);
    case Command::kInfo:
      return RunInfo(context, line);
    case Command::kEstimate:
      return RunEstimate(context, line);
    case Command::kAbout:
      return RunAbout(context);
    case Command::kModules:
      return RunModules(context);
    // main answers these two before it builds a context. Naming them, with no default label, lets
    // a compiler warn about a new Command value without a case.
    case Command::kHelp:
    case Command::kVersion:
      break;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  // Must come before anything opens a file: the system hands out the lowest free descriptor, so
  // with standard output closed a picture file could become descriptor 1 and receive printed text.
  if (!FillClosedStandardStreams(&error)) {
    std::fprintf(stderr, "zerov: cannot open the null device for a closed standard stream (%s)\n",
                 error.c_str());
    return kExitFailed;
  }
  // Before anything prints: --help into a pipe whose reader has gone fails
  // with EPIPE, as every other command's output does, instead of dying of
  // SIGPIPE.
  static std::atomic<bool> interrupted{false};
  InstallInterruptHandler(&interrupted);
  if (argc <= 1) {
    std::fputs(ShortUsage().c_str(), stderr);
    return kExitUsage;
  }
  // The bash completion's question, not listed: which words to offer.
  if (std::string(argv[1]) == "--complete-options") {
    std::string words;
    // With no word after the option argc is 2 and the prefix is empty; with one, argc is 3 and
    // argv[2] is the prefix; more words end in kExitUsage without a message.
    if (argc > 3 || !CompletionWords(argc == 3 ? argv[2] : "", &words)) return kExitUsage;
    PrintToStandardOutput(words);
    return CloseStandardOutput(kExitOk);
  }
  CommandLine line;
  if (!ParseCommandLine(argc, argv, &line, &error)) {
    std::fprintf(stderr, "zerov: %s (zerov --help shows the usage)\n", PrintableText(error).c_str());
    return kExitUsage;
  }
  if (line.command == Command::kHelp) {
    PrintToStandardOutput(HelpText(line.helpCommand));
    return CloseStandardOutput(kExitOk);
  }
  if (line.command == Command::kVersion) {
    const auto module = LoadModule(line.modulePath, &error);
    return CloseStandardOutput(RunVersion(module.get(), error, ZEROV_VERSION));
  }

  ReleaseLargeBlocksWhenFreed();
  const bool converting = line.command == Command::kOpen || line.command == Command::kSave;
  const int slots = converting ? static_cast<int>(line.inputs.size()) : 1;
  const bool drawProgress = converting && StderrIsTerminal();
  Console console(drawProgress, slots, line.verbosity);

  const auto module = LoadModule(line.modulePath, &error);
  if (module == nullptr) {
    console.Error(error);
    return kExitFailed;
  }
  // The context owns nothing it points to: module, console, flag and budget all live in main and
  // stay alive until RunCommand has returned.
  RunContext context;
  context.module = module.get();
  context.console = &console;
  context.interrupted = &interrupted;
  context.cancelAfterPolls = TestCancelAfterFromEnvironment();
  context.read.salvage = line.salvage;
  context.read.maxPixels = line.maxPixels;
  context.read.maxDeliveredPixels = line.maxTotalPixels;
  context.picture.quantize.colors = line.colors;
  context.picture.quantize.dither = line.dither;
  context.picture.quantize.threads = RemapThreads(line.threads, slots, UsableProcessors());
  context.picture.background = line.background;
  context.picture.backgroundName = line.backgroundName;
  // The jobs together hold at most the pixels of one picture at the limit,
  // three bytes each (RGB): -j N does not multiply what a large file takes.
  const int64_t budgetBytes = line.maxPixels > INT64_MAX / 3 ? INT64_MAX : line.maxPixels * 3;
  // A limit of 100,000,000 pixels gives 300,000,000 bytes. Above INT64_MAX / 3 the product would
  // overflow a signed integer, so the test divides instead of multiplying and the budget becomes
  // INT64_MAX.
  MemoryBudget budget(budgetBytes);
  context.budget = &budget;

  int status = RunCommand(context, line);
  if (!converting) status = CloseStandardOutput(status);
  // As a shell reports a command its signal ended: 130 for SIGINT, 143 for
  // SIGTERM, 129 for SIGHUP.
  if (status == kExitCancelled && InterruptSignal() != 0) status = 128 + InterruptSignal();
  // std::_Exit runs no destructors or atexit functions, so nothing is torn down under work that
  // was given up but may still be running. The console's destructor is skipped too, hence the
  // explicit Finish.
  if (QuantizationAbandoned()) {
    console.Finish();
    std::_Exit(status);
  }
  return status;
}
