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
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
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
  read->outcome = driver::ReadGif(document, *file, readOptions);
  if (document.block().docInfoHandle != nullptr) {
    read->info = *Deref<DocInfo>(document.block().docInfoHandle);
    read->haveInfo = true;
  }
  const driver::ReadOutcome& outcome = read->outcome;
  if (outcome.result == RESULT_CANCELLED) {
    read->failure = DisplayName(path) + ": cancelled";
    return JobOutcome::kCancelled;
  }
  if (outcome.result != RESULT_OK) {
    // The size is all there is to say; walking gigabytes would say no more.
    if (outcome.result == ERR_UNSUPPORTED && outcome.failedSelector == SEL_READ_BEGIN &&
        TooLargeForTheModule(*file)) {
      read->failure = DisplayName(path) + ": file too large";
      return JobOutcome::kFailed;
    }
    read->declared = driver::WalkGif(*file, context.interrupted);
    if (read->declared.end == driver::GifWalkEnd::kStopped) {
      read->failure = DisplayName(path) + ": cancelled";
      return JobOutcome::kCancelled;
    }
    read->failure = DisplayName(path) + ": " + ReadFailureText(outcome, options, read->declared);
    return JobOutcome::kFailed;
  }
  if (outcome.rebuiltInfo) {
    const driver::GifStructure gif = driver::WalkGif(*file, context.interrupted);
    read->warning = DisplayName(path) + ": damaged (" + SalvageText(outcome, gif) + ")";
  } else if (!outcome.damage.empty()) {
    const driver::GifStructure gif = driver::WalkGif(*file, context.interrupted);
    read->warning =
        DisplayName(path) + ": damaged (" + DamageText(outcome, gif) + "); kept what could be decoded";
  }
  return JobOutcome::kOk;
}

void ReportRead(Console& console, const GifRead& read) {
  if (!read.failure.empty()) console.Error(read.failure);
  if (!read.warning.empty()) console.Warning(read.warning);
}

}  // namespace zerov::cli
