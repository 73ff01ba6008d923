#include "convert.h"

#include <map>
#include <set>
#include <utility>

#include "cancel.h"
#include "gif_read.h"
#include "image_convert.h"
#include "messages.h"
#include "paths.h"
#include "png_file.h"
#include "system.h"

namespace zerov::cli {
namespace {

// A temporary output beside its target: removed unless committed.
class TempOutput {
 public:
  explicit TempOutput(std::string target) : target_(std::move(target)) {}
  ~TempOutput() {
    if (!path_.empty()) RemoveFile(path_);
  }
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  // False with *error set when no file can be made in the target's folder.
  bool Create(std::string* error) {
    path_ = CreateTempFileBeside(target_, error);
    return !path_.empty();
  }
  const std::string& path() const { return path_; }
  // Renames the finished file over the target.
  bool Commit(std::string* error) {
    if (!ReplaceFile(path_, target_, error)) return false;
    path_.clear();
    return true;
  }

 private:
  std::string target_;
  std::string path_;
};

// Success but interrupted before the output was put in place: the user asked
// for nothing to be written.
bool InterruptedBeforeCommit(const RunContext& context, const Conversion& conversion) {
  if (!context.interrupted->load()) return false;
  context.console->Error(conversion.input + ": cancelled");
  return true;
}

}  // namespace

bool PlanConversions(const CommandLine& line, const std::string& extension,
                     std::vector<Conversion>* plan, std::string* error) {
  plan->clear();
  if (!line.outputDir.empty()) {
    if (!IsDirectory(line.outputDir)) {
      *error = line.outputDir + ": not a folder (-o needs an existing folder)";
      return false;
    }
    for (const auto& input : line.inputs) {
      plan->push_back({input, JoinPath(line.outputDir, ReplaceExtension(BaseName(input), extension))});
    }
  } else {
    if (IsDirectory(line.output)) {
      *error = line.output + ": is a folder (give an output file, or use -o FOLDER)";
      return false;
    }
    plan->push_back({line.inputs[0], line.output});
  }

  std::set<FileId> inputIds;
  std::set<std::string> inputPaths;
  for (const auto& conversion : *plan) {
    FileId id;
    if (GetFileId(conversion.input, &id)) inputIds.insert(id);
    inputPaths.insert(conversion.input);
  }
  std::map<std::string, std::string> outputs;  // output path -> its input
  std::map<FileId, std::string> outputIds;
  for (const auto& conversion : *plan) {
    FileId id;
    const bool exists = GetFileId(conversion.output, &id);
    if (inputPaths.count(conversion.output) != 0 || (exists && inputIds.count(id) != 0)) {
      *error = conversion.output + ": is an input file; refusing to write over it";
      return false;
    }
    auto named = outputs.emplace(conversion.output, conversion.input);
    auto same = exists ? outputIds.emplace(id, conversion.input) : std::make_pair(outputIds.end(), true);
    if (!named.second || !same.second) {
      const std::string& other = !named.second ? named.first->second : same.first->second;
      *error = conversion.output + ": would be written for both " + other + " and " + conversion.input;
      return false;
    }
  }
  return true;
}

JobOutcome OpenOne(const RunContext& context, const Conversion& conversion, int slot) {
  Console& console = *context.console;
  GifRead read;
  const JobOutcome outcome = ReadOneGif(context, conversion.input, slot, &read);
  if (outcome != JobOutcome::kOk) return outcome;
  driver::Canvas& canvas = read.outcome.canvas;
  if (canvas.width <= 0 || canvas.height <= 0) {
    console.Error(conversion.input + ": empty canvas (" + std::to_string(canvas.width) + " x " +
                  std::to_string(canvas.height) + "), nothing to write");
    return JobOutcome::kFailed;
  }
  const PngPicture picture = PngFromCanvas(std::move(canvas));

  TempOutput temp(conversion.output);
  std::string error;
  if (!temp.Create(&error)) {
    console.Error(conversion.output + ": cannot create a file beside it (" + error + ")");
    return JobOutcome::kFailed;
  }
  if (!WritePng(temp.path(), picture, &error)) {
    console.Error(conversion.output + ": " + error);
    return JobOutcome::kFailed;
  }
  if (InterruptedBeforeCommit(context, conversion)) return JobOutcome::kCancelled;
  if (!temp.Commit(&error)) {
    console.Error(conversion.output + ": cannot replace (" + error + ")");
    return JobOutcome::kFailed;
  }
  return JobOutcome::kOk;
}

JobOutcome SaveOne(const RunContext& context, const Conversion& conversion, int slot) {
  Console& console = *context.console;
  PngPicture picture;
  std::string error;
  if (!ReadPng(conversion.input, kLargestHostSide, &picture, &error)) {
    console.Error(conversion.input + ": " + error);
    return JobOutcome::kFailed;
  }
  const bool rgb = picture.kind == PngPicture::Kind::kRgb;
  if (picture.alphaIgnored && !rgb) {
    console.Warning(conversion.input + ": transparency dropped (a GIF save keeps no alpha)");
  }
  const driver::Image image = ImageFromPng(std::move(picture));

  TempOutput temp(conversion.output);
  if (!temp.Create(&error)) {
    console.Error(conversion.output + ": cannot create a file beside it (" + error + ")");
    return JobOutcome::kFailed;
  }
  auto file = driver::FileRef::Open(temp.path(), driver::FileRef::Mode::kWrite, &error);
  if (file == nullptr) {
    console.Error(conversion.output + ": cannot create (" + WithoutPath(error, temp.path()) + ")");
    return JobOutcome::kFailed;
  }
  CancelCheck cancel(context.interrupted, context.cancelAfterPolls);
  driver::SaveOutcome outcome;
  {
    driver::Document document(context.module->entry(), MakeDocumentOptions(context, slot, &cancel));
    outcome = driver::SaveGif(document, image, *file);
  }
  file.reset();  // closed before the rename, as Windows requires
  if (outcome.result == RESULT_CANCELLED) {
    console.Error(conversion.input + ": cancelled");
    return JobOutcome::kCancelled;
  }
  if (outcome.result != RESULT_OK) {
    std::string cause = SaveFailureCause(outcome.result);
    if (outcome.result == ERR_UNSUPPORTED && rgb) cause += "; this one is RGB";
    console.Error((IsOutputFault(outcome.result) ? conversion.output : conversion.input) + ": " + cause);
    return JobOutcome::kFailed;
  }
  if (InterruptedBeforeCommit(context, conversion)) return JobOutcome::kCancelled;
  if (!temp.Commit(&error)) {
    console.Error(conversion.output + ": cannot replace (" + error + ")");
    return JobOutcome::kFailed;
  }
  return JobOutcome::kOk;
}

}  // namespace zerov::cli
