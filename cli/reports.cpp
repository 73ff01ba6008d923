#include "reports.h"

#include <cstdint>
#include <cstdio>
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

namespace zerov::cli {
namespace {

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
  std::printf("%s:\n", path.c_str());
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

// A bound the module reports as 2^31 - 1 is that many bytes or more: the
// module clamps its upper bound to the host block's int32 field.
std::string BoundText(int32_t bound) {
  if (bound == INT32_MAX) return "more than 2 GiB";
  return std::to_string(bound) + " bytes";
}

// "1234 bytes exactly (the module's bounds: 784 to 916 bytes)", "about
// 5678 bytes, from 1024 of its 8192 rows (the module's bounds: ...)".
std::string EstimateText(const driver::SizeExpectation& expected, int height) {
  std::string text = std::to_string(expected.bytes) + " bytes";
  if (expected.whole) {
    text += " exactly";
  } else {
    text = "about " + text + ", from " + std::to_string(expected.rowsEncoded) + " of its " +
           std::to_string(height) + " rows";
  }
  const int32_t low = expected.outcome.estimateLow, high = expected.outcome.estimateHigh;
  // "784 to 916 bytes", "784 bytes to more than 2 GiB"
  const std::string lowText = high == INT32_MAX ? BoundText(low) : std::to_string(low);
  return text + " (the module's bounds: " + lowText + " to " + BoundText(high) + ")";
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
      std::fflush(stdout);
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
    std::printf("%s:\n", path.c_str());
    std::printf("  canvas: %d x %d\n", canvas.width, canvas.height);
    std::printf("  colour mode: %s\n", ModeName(canvas.mode).c_str());
    std::printf("  resolution: %s\n", resolution.c_str());
    std::printf("  palette: %s\n", PaletteText(read).c_str());
    std::printf("  rows delivered: %lld\n", static_cast<long long>(canvas.rowsDelivered));
    std::fflush(stdout);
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
      context.console->Error(path + ": " + error);
      if (readOutcome == JobOutcome::kCancelled) return kExitCancelled;
      status = kExitFailed;
      continue;
    }
    CancelCheck cancel(context.interrupted, context.cancelAfterPolls);
    driver::Document document(context.module->entry(), MakeDocumentOptions(context, 0, &cancel));
    const driver::SizeExpectation expected =
        driver::ExpectGifSize(document, image, {}, context.interrupted);
    context.console->Finish();
    const int16_t result = expected.outcome.result;
    if (result == RESULT_CANCELLED) {
      context.console->Error(path + ": cancelled");
      return kExitCancelled;
    }
    if (result != RESULT_OK || expected.bytes < 0) {
      std::string cause = SaveFailureCause(result);
      if (expected.noMemoryFile) {
        cause = "the system gave no file in memory to encode the picture into";
      } else if (result == RESULT_OK) {
        cause = "the GIF the module encoded could not be walked back";
      }
      context.console->Error(path + ": " + cause);
      status = kExitFailed;
      continue;
    }
    std::printf("%s: %s\n", path.c_str(), EstimateText(expected, image.height).c_str());
    std::fflush(stdout);
  }
  return status;
}

int RunAbout(const RunContext& context) {
  driver::Document document(context.module->entry());
  const std::vector<std::string> lines = driver::ShowAbout(document);
#if defined(_WIN32)
  // On Windows the module shows its own dialog box, modally, and returns when
  // the user closes it: there are no lines to print.
  if (lines.empty()) return kExitOk;
#endif
  if (lines.empty()) {
    context.console->Error(context.module->path() + ": the module showed no about box");
    return kExitFailed;
  }
  for (const auto& text : lines) std::printf("%s\n", text.c_str());
  return kExitOk;
}

int RunModules(const RunContext& context) {
  const auto& registration = context.module->registration();
  std::printf("module: %s\n", context.module->path().c_str());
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
  for (const std::string& line : driver::ShowAbout(document)) {
    if (IsVersionNumber(line)) return line + " (from its about box: it carries no version block)";
  }
  return "unknown (" + why + ")";
}

}  // namespace

int RunVersion(const driver::Module* module, const std::string& loadError, const char* toolVersion) {
  std::printf("zerov %s\n", toolVersion);
  if (module != nullptr) {
    std::printf("module: %s %s\n", module->path().c_str(), ModuleVersionText(*module).c_str());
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
  std::fflush(stdout);
  if (module == nullptr) {
    std::fprintf(stderr, "zerov: no module: %s\n", loadError.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace zerov::cli
