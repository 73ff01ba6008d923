#include "reports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cancel.h"
#include "convert.h"
#include "gif_read.h"
#include "image_convert.h"
#include "jpeg_file.h"
#include "messages.h"
#include "png_file.h"
#include "quantize.h"
#include "quoting.h"

namespace zerov::cli {
namespace {

// The cause of standard output's first failed flush. The C library may drop
// what it could not write, so a later flush succeeds and the cause is lost
// unless it is kept when it comes.
int gOutputError = 0;

// Flushed after each file, so that its lines come before the next file's
// messages on standard error.
void FlushStandardOutput() {
  if (std::fflush(stdout) != 0 && gOutputError == 0) gOutputError = errno;
}

// "72", "70.88": a 16.16 resolution without needless decimals.
std::string FormatDpi(int32_t fixedDpi) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", fixedDpi / 65536.0);
  std::string result = text;
  while (result.back() == '0') result.pop_back();
  if (result.back() == '.') result.pop_back();
  return result;
}

std::string ModeName(int16_t mode) {
  switch (mode) {
    case MODE_BITMAP: return "bitmap";
    case MODE_GRAYSCALE: return "grayscale";
    case MODE_INDEXED: return "indexed";
    case MODE_RGB: return "RGB";
    default: return "mode " + std::to_string(mode);
  }
}

std::string SaveModes(int16_t mask) {
  std::string text;
  for (int16_t mode = MODE_BITMAP; mode <= MODE_RGB; ++mode) {
    if ((mask & (1 << mode)) == 0) continue;
    if (!text.empty()) text += ", ";
    text += ModeName(mode);
  }
  return text.empty() ? "none" : text;
}

std::string PaletteText(const GifRead& read) {
  if (!read.haveInfo) return "unknown";
  if (!read.info.hasGlobalTable) return "no global colour table";
  const int entries = 1 << read.info.globalTableBits;
  return std::to_string(entries) + " entries (global colour table)";
}

// How many images the declaration of a refused file lists one by one.
constexpr size_t kImagesListed = 8;

std::string TableText(int entries, int64_t offset) {
  if (entries == 0) return "none";
  return std::to_string(entries) + " entries (at byte " + std::to_string(offset) + ")";
}

// What a file the host could not open declares, as far as its blocks could
// be walked: the reason it cannot be opened follows on standard error.
void PrintDeclared(const std::string& path, const driver::GifStructure& gif) {
  std::printf("%s:\n", DisplayName(path).c_str());
  if (!gif.haveScreen) {
    std::printf("  declared screen: cut short\n");
    return;
  }
  std::printf("  declared screen: %u x %u\n", gif.screenWidth, gif.screenHeight);
  std::printf("  global colour table: %s\n",
              TableText(gif.globalTableEntries, gif.globalTableOffset).c_str());
  std::printf(
      "  images: %lld (%lld interlaced, %lld with a local colour table), %lld pixels in all\n",
      static_cast<long long>(gif.imageCount), static_cast<long long>(gif.interlacedCount),
      static_cast<long long>(gif.localTableCount), static_cast<long long>(gif.declaredPixels));
  for (size_t i = 0; i < gif.images.size() && i < kImagesListed; ++i) {
    const driver::GifImageDeclared& image = gif.images[i];
    std::string extras;
    if (image.localTableEntries > 0)
      extras += ", local colour table of " + std::to_string(image.localTableEntries);
    if (image.interlaced()) extras += ", interlaced";
    if (image.codeSize >= 0) extras += ", LZW code size " + std::to_string(image.codeSize);
    std::printf("  image %zu at byte %lld: %u x %u at %u,%u%s\n", i + 1,
                static_cast<long long>(image.offset), image.width, image.height, image.left,
                image.top, extras.c_str());
  }
  if (gif.imageCount > static_cast<int64_t>(kImagesListed)) {
    std::printf("  ... and %lld more images\n",
                static_cast<long long>(gif.imageCount) - static_cast<long long>(kImagesListed));
  }
  std::printf("  extensions: %lld\n", static_cast<long long>(gif.extensionCount));
}

}  // namespace

int RunInfo(const RunContext& context, const CommandLine& line) {
  int status = kExitOk;
  // Info reports what a read delivers; it needs no pixels.
  driver::ReadOptions options = context.read;
  options.keepPixels = false;
  for (size_t i = 0; i < line.inputs.size(); ++i) {
    const std::string& path = line.inputs[i];
    GifRead read;
    const JobOutcome outcome = ReadOneGif(context, path, 0, options, &read);
    context.console->Finish();
    if (outcome == JobOutcome::kFailed && read.declared.end != driver::GifWalkEnd::kNotGif) {
      PrintDeclared(path, read.declared);
      FlushStandardOutput();
    }
    ReportRead(*context.console, read);
    if (outcome == JobOutcome::kCancelled) return kExitCancelled;
    if (outcome == JobOutcome::kFailed) {
      status = kExitFailed;
      continue;
    }
    const driver::Canvas& canvas = read.outcome.canvas;
    std::string resolution = "not given";
    if (canvas.horizontalDpi != 0 || canvas.verticalDpi != 0) {
      resolution = FormatDpi(canvas.horizontalDpi) + " x " + FormatDpi(canvas.verticalDpi) + " dpi";
    }
    std::printf("%s:\n", DisplayName(path).c_str());
    std::printf("  canvas: %d x %d\n", canvas.width, canvas.height);
    std::printf("  colour mode: %s\n", ModeName(canvas.mode).c_str());
    std::printf("  resolution: %s\n", resolution.c_str());
    std::printf("  palette: %s\n", PaletteText(read).c_str());
    std::printf("  rows delivered: %lld\n", static_cast<long long>(canvas.rowsDelivered));
    FlushStandardOutput();
  }
  return status;
}

int RunEstimate(const RunContext& context, const CommandLine& line) {
  int status = kExitOk;
  for (const auto& path : line.inputs) {
    std::unique_ptr<MemoryBudget::Share> share;
    driver::Image image;
    std::string error;
    JobOutcome readOutcome = JobOutcome::kOk;
    if (!ImageForSave(context, path, &image, &share, &error, &readOutcome)) {
      context.console->Error(DisplayName(path) + ": " + error);
      if (readOutcome == JobOutcome::kCancelled) return kExitCancelled;
      status = kExitFailed;
      continue;
    }
    CancelCheck cancel(context.interrupted, context.cancelAfterPolls);
    driver::Document document(context.module->entry(), MakeDocumentOptions(context, 0, &cancel));
    const driver::SaveOutcome outcome = driver::EstimateGif(document, image);
    if (outcome.result != RESULT_OK) {
      context.console->Error(DisplayName(path) + ": " + SaveFailureCause(outcome.result));
      context.console->Detail(DisplayName(path) + ": " + ModuleResultText(outcome.failedSelector, outcome.result));
      status = kExitFailed;
      continue;
    }
    std::printf("%s: %ld to %ld bytes\n", DisplayName(path).c_str(), static_cast<long>(outcome.estimateLow),
                static_cast<long>(outcome.estimateHigh));
    FlushStandardOutput();
  }
  return status;
}

int RunAbout(const RunContext& context) {
  driver::Document document(context.module->entry());
  const driver::AboutBox box = driver::ShowAbout(document);
#if defined(_WIN32)
  // On Windows the module shows its own dialog box, modally, and returns when
  // the user closes it: there are no lines to print. Without a display the
  // system opens no dialog, and the module succeeds all the same.
  if (!box.shown) {
    context.console->Error(DisplayName(context.module->path()) +
                           ": no display to show the about box on (the system opened no dialog)");
    return kExitFailed;
  }
  if (box.lines.empty()) return kExitOk;
#endif
  if (box.lines.empty()) {
    context.console->Error(DisplayName(context.module->path()) + ": the module showed no about box");
    return kExitFailed;
  }
  for (const auto& text : box.lines) std::printf("%s\n", text.c_str());
  return kExitOk;
}

int RunModules(const RunContext& context) {
  const auto& registration = context.module->registration();
  std::printf("module: %s\n", DisplayName(context.module->path()).c_str());
  std::printf("format: %s\n", registration.formatName.empty() ? "(none registered)"
                                                             : registration.formatName.c_str());
  std::printf("save modes: %s\n", SaveModes(registration.saveModeMask).c_str());
  if (!registration.pimi.empty()) {
    std::printf("registration record: %zu bytes\n", registration.pimi.size());
  }
  return kExitOk;
}

namespace {

bool IsVersionNumber(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return text.find('.') != std::string::npos;
}

// "3.0.4 (file version 3.0.64.77)" from the version block; natively, where
// the module has none, the version line of its about box.
std::string ModuleVersionText(const driver::Module& module) {
  driver::ModuleVersion version;
  std::string why;
  if (driver::ReadModuleVersion(module.path(), &version, &why)) {
    return version.version + " (file version " + version.fileVersion + ", product version " +
           version.productVersion + ")";
  }
  driver::Document document(module.entry());
  for (const std::string& line : driver::ShowAbout(document).lines) {
    if (IsVersionNumber(line)) return line + " (from its about box: it carries no version block)";
  }
  return "unknown (" + why + ")";
}

}  // namespace

int RunVersion(const driver::Module* module, const std::string& loadError, const char* toolVersion) {
  std::printf("zerov %s\n", toolVersion);
  if (module != nullptr) {
    std::printf("module: %s %s\n", DisplayName(module->path()).c_str(), ModuleVersionText(*module).c_str());
  }
  const std::string quantizer = QuantizerBuiltIn() ? "libimagequant " + QuantizerVersion() : "not built in";
  std::printf("colour quantizer: %s\n", quantizer.c_str());
  std::printf("JPEG files: %s\n", JpegBuiltIn() ? "read (libjpeg)" : "not read (built without libjpeg)");
  if (QuantizerBuiltIn()) {
    std::printf(
        "licence: this zerov is built with libimagequant (GPL-3.0-or-later) and is distributed\n"
        "under the GPL-3.0; the module, the driver and the tests are MIT-licensed (LICENSE).\n");
  } else {
    std::printf(
        "licence: MIT (LICENSE), the module, the driver and the tests too; built without the\n"
        "colour quantizer, this zerov refuses RGB pictures.\n");
  }
  FlushStandardOutput();
  if (module == nullptr) {
    std::fprintf(stderr, "zerov: no module: %s\n", loadError.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

void PrintToStandardOutput(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && gOutputError == 0) gOutputError = errno;
}

int CloseStandardOutput(int status) {
  FlushStandardOutput();
  const bool failed = std::ferror(stdout) != 0;
  if (std::fclose(stdout) != 0 && gOutputError == 0) gOutputError = errno;
  // A write that failed inside printf, its cause not seen, and nothing
  // failing after: the error flag alone tells.
  const int cause = gOutputError;
  if (cause == 0 && !failed) return status;
  // errno, not a system error code, on Windows too; the jobs are over, so
  // strerror's shared buffer is safe.
  const std::string why = cause != 0 ? std::string(" (") + std::strerror(cause) + ")" : "";
  std::fprintf(stderr, "zerov: write error on standard output%s\n", why.c_str());
  return status == kExitOk ? kExitFailed : status;
}

}  // namespace zerov::cli
