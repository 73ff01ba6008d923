#include "gif_read.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "cancel.h"
#include "messages.h"
#include "quoting.h"
#include "read_diagnosis.h"
#include "system/file_stream.h"
#include "system/paths.h"

namespace zerov::cli {
namespace {

// Whether the file is longer than the module's 32-bit file positions can
// reach; the module refuses such a file at read-begin with -30500.
bool TooLargeForTheModule(const driver::FileRef& file) {
  return file.Size() >= INT32_MAX;
}

// Standard input, whole, in an anonymous file: null with *error set (the
// cause) and *outcome kFailed or kCancelled. More than `limit` bytes are
// refused, as a file the module cannot reach the end of is.
std::unique_ptr<driver::FileRef> ReadStandardInput(const RunContext& context, int64_t limit,
                                                   std::string* error, JobOutcome* outcome) {
  *outcome = JobOutcome::kFailed;
  auto in = InputStream::Open("-", context.interrupted, error);
  if (in == nullptr) return nullptr;
  const int64_t held = limit < INT32_MAX - 1 ? limit : INT32_MAX - 1;
  std::vector<uint8_t> bytes;
  for (;;) {
    const size_t had = bytes.size();
    bytes.resize(had + (size_t{1} << 16));
    const int64_t got = in->Read(bytes.data() + had, bytes.size() - had, error);
    if (got < 0) {
      if (in->cancelled()) *outcome = JobOutcome::kCancelled;
      return nullptr;
    }
    bytes.resize(had + static_cast<size_t>(got));
    if (got == 0) break;
    if (static_cast<int64_t>(bytes.size()) > held) {
      *error = held < limit ? "file too large"
                            : "more than " + std::to_string(limit) +
                                  " bytes: a GIF from standard input is held in memory, at most "
                                  "--max-pixels bytes of it (give its file instead, or a larger "
                                  "--max-pixels)";
      return nullptr;
    }
  }
  auto file = driver::FileRef::FromBytes(bytes.data(), bytes.size());
  if (file == nullptr) *error = "cannot create a temporary file to read it from";
  return file;
}

// The module's answers a read reports or passed over, for -v, each after
// `name`.
void AddDetails(const driver::ReadOutcome& outcome, const std::string& name, GifRead* read) {
  if (outcome.rebuiltInfo) {
    read->details.push_back(name + ": " + ModuleResultText(SEL_READ_BEGIN, outcome.refusedBegin) +
                            "; read again with the host's own walk of the file (--salvage)");
  }
  std::map<int16_t, int> passedOver;  // result -> times
  for (int16_t result : outcome.damage) ++passedOver[result];
  for (const auto& [result, times] : passedOver) {
    read->details.push_back(name + ": " + ModuleResultText(SEL_READ_CONTINUE, result) +
                            (times > 1 ? " " + std::to_string(times) + " times" : "") +
                            ", passed over (--salvage)");
  }
  // The host's own refusals and a cancel are no answer of the module's.
  if (outcome.result != RESULT_OK && outcome.result != RESULT_CANCELLED && !outcome.tooLarge &&
      !outcome.overDelivered) {
    read->details.push_back(name + ": " + ModuleResultText(outcome.failedSelector, outcome.result));
  }
}

}  // namespace

JobOutcome ReadOneGif(const RunContext& context, const std::string& path, int slot,
                      const driver::ReadOptions& options, GifRead* read) {
  std::string error;
  std::unique_ptr<driver::FileRef>& opened = read->file;
  if (IsStandardStream(path)) {
    JobOutcome outcome = JobOutcome::kFailed;
    opened = ReadStandardInput(context, options.maxPixels, &error, &outcome);
    if (opened == nullptr) {
      read->failure = DisplayName(path) + ": " + error;
      return outcome;
    }
  } else {
    opened = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
    if (opened == nullptr) {
      read->failure = DisplayName(path) + ": cannot open (" + WithoutPath(error, path) + ")";
      return JobOutcome::kFailed;
    }
  }
  driver::FileRef* file = opened.get();
  // The inventory polls no cancel check; refusing its file operations is
  // what stops it.
  if (!file->setAbortFlag(context.interrupted, &error)) {
    read->failure = DisplayName(path) + ": cannot open (" + error + ")";
    return JobOutcome::kFailed;
  }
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
  AddDetails(outcome, DisplayName(path), read);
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
  for (const std::string& line : read.details) console.Detail(line);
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
