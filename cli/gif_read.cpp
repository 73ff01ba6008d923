#include "gif_read.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cancel.h"
#include "messages.h"

namespace zerov::cli {
namespace {

// Whether the file starts like a GIF; decides how a refusal at read-begin is put.
bool HasGifSignature(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char head[6] = {};
  const bool complete = std::fread(head, 1, sizeof head, file) == sizeof head;
  std::fclose(file);
  return complete && (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0);
}

// Whether the file is longer than the module's 32-bit file positions can
// reach; the module refuses such a file at read-begin with -30500.
bool TooLargeForTheModule(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  return !error && size >= static_cast<std::uintmax_t>(INT32_MAX);
}

std::string DamageList(const std::vector<int16_t>& damage) {
  std::string text;
  for (size_t i = 0; i < damage.size(); ++i) {
    const std::string cause = DamageCause(damage[i]);
    if (text.find(cause) != std::string::npos) continue;  // one mention per kind
    if (!text.empty()) text += ", ";
    text += cause;
  }
  return text;
}

}  // namespace

JobOutcome ReadOneGif(const RunContext& context, const std::string& path, int slot, GifRead* read) {
  Console& console = *context.console;
  std::string error;
  auto file = driver::FileRef::Open(path, driver::FileRef::Mode::kRead, &error);
  if (file == nullptr) {
    console.Error(path + ": cannot open (" + WithoutPath(error, path) + ")");
    return JobOutcome::kFailed;
  }
  CancelCheck cancel(context.interrupted, context.cancelAfterPolls);
  driver::Document document(context.module->entry(), MakeDocumentOptions(context, slot, &cancel));
  read->outcome = driver::ReadGif(document, *file, context.read);
  if (document.block().docInfoHandle != nullptr) {
    read->info = *Deref<DocInfo>(document.block().docInfoHandle);
    read->haveInfo = true;
  }
  const driver::ReadOutcome& outcome = read->outcome;
  if (outcome.tooLarge) {
    const auto& canvas = outcome.canvas;
    std::string size;
    if (canvas.width > 0 && canvas.height > 0) {
      size = " of " + std::to_string(canvas.width) + " x " + std::to_string(canvas.height) +
             " pixels";
    }
    console.Error(path + ": canvas" + size + " is larger than the limit of " +
                  std::to_string(context.read.maxPixels) + " pixels (--max-pixels)");
    return JobOutcome::kFailed;
  }
  if (outcome.result == RESULT_CANCELLED) {
    console.Error(path + ": cancelled");
    return JobOutcome::kCancelled;
  }
  if (outcome.result != RESULT_OK) {
    const bool tooLarge = outcome.result == ERR_UNSUPPORTED &&
                          outcome.failedSelector == SEL_READ_BEGIN && TooLargeForTheModule(path);
    const std::string cause =
        tooLarge ? "file too large"
                 : ReadFailureCause(outcome.result, outcome.failedSelector, HasGifSignature(path));
    console.Error(path + ": " + cause);
    return JobOutcome::kFailed;
  }
  if (!outcome.damage.empty()) {
    console.Warning(path + ": damaged (" + DamageList(outcome.damage) +
                    "); kept what could be decoded");
  }
  return JobOutcome::kOk;
}

}  // namespace zerov::cli
