#include "gif_read.h"

#include <cstdint>

#include "cancel.h"
#include "messages.h"
#include "quoting.h"
#include "read_diagnosis.h"

namespace zerov::cli {
namespace {

// Whether the file is longer than the module's 32-bit file positions can
// reach; the module refuses such a file at read-begin with -30500.
bool TooLargeForTheModule(const driver::FileRef& file) {
  return file.Size() >= INT32_MAX;
}

}  // namespace

JobOutcome ReadOneGif(const RunContext& context, const std::string& path, int slot,
                      const driver::ReadOptions& options, GifRead* read) {
  std::string error;
  read->file = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
  driver::FileRef* file = read->file.get();
  if (file == nullptr) {
    read->failure = DisplayName(path) + ": cannot open (" + WithoutPath(error, path) + ")";
    return JobOutcome::kFailed;
  }
  // The inventory polls no cancel check; refusing its file operations is
  // what stops it.
  file->setAbortFlag(context.interrupted);
  CancelCheck cancel(context.interrupted, context.cancelAfterPolls);
  driver::Document document(context.module->entry(), MakeDocumentOptions(context, slot, &cancel));
  driver::ReadOptions readOptions = options;
  readOptions.stop = context.interrupted;
  // The host's walk serves the messages, info and salvage alike. The module
  // refuses a file past its positions at once; walking gigabytes would say
  // no more.
  readOptions.walk = !TooLargeForTheModule(*file);
  read->outcome = driver::ReadGif(document, *file, readOptions);
  if (document.block().docInfoHandle != nullptr) {
    read->info = *Deref<DocInfo>(document.block().docInfoHandle);
    read->haveInfo = true;
  }
  const driver::ReadOutcome& outcome = read->outcome;
  const driver::GifStructure& gif = outcome.walk;
  if (outcome.result == RESULT_CANCELLED || gif.end == driver::GifWalkEnd::kStopped) {
    read->failure = DisplayName(path) + ": cancelled";
    return JobOutcome::kCancelled;
  }
  if (outcome.result != RESULT_OK) {
    // The size is all there is to say.
    if (!outcome.walked) {
      read->failure = DisplayName(path) + ": file too large";
      return JobOutcome::kFailed;
    }
    read->failure = DisplayName(path) + ": " + ReadFailureText(outcome, options, gif);
    return JobOutcome::kFailed;
  }
  if (outcome.rebuiltInfo) {
    read->warning = DisplayName(path) + ": damaged (" + SalvageText(outcome, gif) + ")";
  } else if (!outcome.damage.empty()) {
    read->warning =
        DisplayName(path) + ": damaged (" + DamageText(outcome, gif) + "); kept what could be decoded";
  }
  return JobOutcome::kOk;
}

void ReportRead(Console& console, const GifRead& read) {
  if (!read.failure.empty()) console.Error(read.failure);
  if (!read.warning.empty()) console.Warning(read.warning);
}

void ReportCanvasNote(Console& console, const std::string& path, const GifRead& read) {
  const std::string note = CanvasNote(read.outcome);
  if (!note.empty()) console.Note(DisplayName(path) + ": " + note);
}

void ReportShortImages(Console& console, const std::string& path, const GifRead& read,
                       const std::vector<driver::ShortImage>& shorts) {
  for (const std::string& warning : ShortImageWarnings(read.outcome, shorts)) {
    console.Warning(DisplayName(path) + ": " + warning);
  }
}

}  // namespace zerov::cli
