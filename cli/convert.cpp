#include "convert.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "cancel.h"
#include "gif_read.h"
#include "host/read_rules.h"
#include "image_convert.h"
#include "messages.h"
#include "output_target.h"
#include "picture/damage.h"
#include "picture/jpeg.h"
#include "picture/png.h"
#include "quoting.h"
#include "read_diagnosis.h"
#include "system/file_stream.h"
#include "system/paths.h"
#include "system/system.h"

namespace zerov::cli {
namespace {

// Success but interrupted before the output was put in place: the user asked
// for nothing to be written.
bool InterruptedBeforeCommit(const RunContext& context, const Conversion& conversion) {
  if (!context.interrupted->load()) return false;
  context.console->Error(DisplayName(conversion.input) + ": cancelled");
  return true;
}

// The output as messages name it.
std::string OutputName(const Conversion& conversion) {
  return IsStandardStream(conversion.output) ? "standard output" : DisplayName(conversion.output);
}

// A failure of the output: reported as the cancelled conversion when an
// interrupt caused it.
JobOutcome OutputFailed(const RunContext& context, const Conversion& conversion,
                        const std::string& cause) {
  if (context.interrupted->load()) {
    context.console->Error(DisplayName(conversion.input) + ": cancelled");
    return JobOutcome::kCancelled;
  }
  context.console->Error(OutputName(conversion) + ": " + cause);
  return JobOutcome::kFailed;
}

// A refusal of the output before anything was written to it (a whole
// message, OutputTarget::Prepare's): reported as the cancelled conversion
// when an interrupt came first.
JobOutcome OutputRefused(const RunContext& context, const Conversion& conversion,
                         const std::string& message) {
  if (context.interrupted->load()) {
    context.console->Error(DisplayName(conversion.input) + ": cancelled");
    return JobOutcome::kCancelled;
  }
  context.console->Error(message);
  return JobOutcome::kFailed;
}

// What a replace of the existing output did not keep. The atomic replace is
// worth more than these (cp keeps them by writing in place, which leaves a
// partial file on failure), but the user is told.
void WarnOfReplaceLosses(const RunContext& context, const Conversion& conversion,
                         const ReplaceLosses& losses) {
  if (losses.otherLinks > 0) {
    const std::string count = std::to_string(losses.otherLinks);
    context.console->Warning(DisplayName(conversion.output) + " had " + count +
                             (losses.otherLinks == 1 ? " other link; it keeps" : " other links; they keep") +
                             " the old picture");
  }
  if (losses.ownerLost) context.console->Warning("could not keep the owner/group of " + DisplayName(conversion.output));
}

// The image format an extension (".JPG") names, as the user would say it,
// or null for none or one that names no image format.
const char* FormatOfExtension(std::string extension) {
  static constexpr struct {
    const char* extension;
    const char* format;
  } kFormats[] = {
      {".gif", "GIF"},   {".png", "PNG"},   {".jpg", "JPEG"}, {".jpeg", "JPEG"}, {".jpe", "JPEG"},
      {".jfif", "JPEG"}, {".bmp", "BMP"},   {".dib", "BMP"},  {".tif", "TIFF"},  {".tiff", "TIFF"},
      {".webp", "WebP"}, {".ppm", "PPM"},   {".pgm", "PGM"},  {".pbm", "PBM"},   {".pnm", "PNM"},
      {".pam", "PAM"},   {".ico", "ICO"},   {".tga", "TGA"},  {".psd", "PSD"},   {".avif", "AVIF"},
      {".heic", "HEIC"}, {".heif", "HEIF"}, {".jxl", "JPEG XL"}, {".jp2", "JPEG 2000"},
      {".xpm", "XPM"},   {".pcx", "PCX"},   {".svg", "SVG"},
  };
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& known : kFormats) {
    if (extension == known.extension) return known.format;
  }
  return nullptr;
}

// Copies what `file` holds into `out` and finishes it; false with *error
// set.
bool CopyFileInto(const driver::FileRef& file, OutputStream& out, std::string* error) {
  std::vector<uint8_t> chunk(size_t{1} << 16);
  for (int64_t at = 0;;) {
    const int64_t got = file.ReadAt(at, chunk.data(), static_cast<int64_t>(chunk.size()));
    if (got < 0) {
      *error = "read error in the temporary file the GIF was assembled in";
      return false;
    }
    if (got == 0) return out.Finish(error);
    if (!out.Write(chunk.data(), static_cast<size_t>(got), error)) return false;
    at += got;
  }
}

// The share (permille) of a file's progress bar an RGB picture's
// quantization fills, the module's save the rest: about their shares of
// the time on a large photo.
constexpr int kQuantizingShare = 700;

// The first factor is widened so that the whole product is worked out in 64 bits: 40000 x 40000
// with 4 channels is 6,400,000,000 bytes, more than 32 bits hold.
int64_t CanvasBytes(const driver::Canvas& canvas) {
  return int64_t{canvas.width} * canvas.height * driver::ChannelsOf(canvas.mode);
}

}  // namespace

bool PlanConversions(const CommandLine& line, const std::string& extension,
                     const std::vector<OwnFile>& ownFiles, std::vector<Conversion>* plan,
                     std::string* error) {
  plan->clear();
  if (!line.outputDir.empty()) {
    if (!IsDirectory(line.outputDir)) {
      *error = DisplayName(line.outputDir) + ": not a folder (-o needs an existing folder)";
      return false;
    }
    for (const auto& input : line.inputs) {
      plan->push_back({input, JoinPath(line.outputDir, ReplaceExtension(BaseName(input), extension))});
    }
  } else {
    // Standard output closed at start, reached by a name of its own, is
    // standard output still: what is written there is lost, and the
    // conversion fails as one to "-" does.
    const std::string output = NamesClosedStandardOutput(line.output) ? "-" : line.output;
    if (!IsStandardStream(output) && IsDirectory(output)) {
      *error = DisplayName(output) + ": is a folder (give an output file, or use -o FOLDER)";
      return false;
    }
    plan->push_back({line.inputs[0], output});
  }

  std::set<FileId> inputIds;
  std::set<std::string> inputPaths;
  for (const auto& conversion : *plan) {
    if (IsStandardStream(conversion.input)) continue;
    FileId id;
    if (GetFileId(conversion.input, &id)) inputIds.insert(id);
    inputPaths.insert(OutputNameKey(conversion.input));
  }
  std::map<FileId, std::string> ownIds;  // the tool's own files -> what they are
  for (const auto& own : ownFiles) {
    FileId id;
    if (GetFileId(own.path, &id)) ownIds.emplace(id, own.what);
  }
  const char* written = FormatOfExtension(extension);
  std::map<std::string, std::string> outputs;  // output name key -> its input
  std::map<FileId, std::string> outputIds;
  for (const auto& conversion : *plan) {
    FileId id;
    if (IsStandardStream(conversion.output)) {
      if (StdoutIsTerminal()) {
        *error = std::string("standard output is a terminal: refusing to write ") + written +
                 " there (redirect it into a file or a pipe)";
        return false;
      }
      // Written where it stands, an input on standard output (`1<> a.gif`)
      // would be lost; after `> a.gif` the shell has emptied it already,
      // and this says why it then reads as no GIF.
      if (GetStandardOutputId(&id)) {
        const auto own = ownIds.find(id);
        const std::string what = inputIds.count(id) != 0 ? "an input file" : own != ownIds.end() ? own->second : "";
        if (!what.empty()) {
          *error = "standard output is " + what + "; refusing to write over it";
          return false;
        }
      }
      continue;
    }
    const bool exists = GetFileId(conversion.output, &id);
    const std::string key = OutputNameKey(conversion.output);
    if (inputPaths.count(key) != 0 || (exists && inputIds.count(id) != 0)) {
      *error = DisplayName(conversion.output) + ": is an input file; refusing to write over it";
      return false;
    }
    const auto own = exists ? ownIds.find(id) : ownIds.end();
    if (own != ownIds.end()) {
      *error = DisplayName(conversion.output) + ": is " + own->second + "; refusing to write over it";
      return false;
    }
    // The tool names the outputs of -o itself; a name the user gave says
    // what the user takes the file to be.
    const char* format = line.outputDir.empty() ? FormatOfExtension(ExtensionOf(conversion.output)) : nullptr;
    if (format != nullptr && written != nullptr && std::strcmp(format, written) != 0) {
      *error = DisplayName(conversion.output) + ": the name says " + format + ", but " +
               (line.command == Command::kOpen ? "open" : "save") + " writes " + written +
               " (give it a " + extension + " name, or none)";
      return false;
    }
    auto named = outputs.emplace(key, conversion.input);
    auto same = exists ? outputIds.emplace(id, conversion.input) : std::make_pair(outputIds.end(), true);
    if (!named.second || !same.second) {
      const std::string& other = !named.second ? named.first->second : same.first->second;
      *error = DisplayName(conversion.output) + ": would be written for both " + DisplayName(other) +
               " and " + DisplayName(conversion.input);
      return false;
    }
  }
  return true;
}

JobOutcome OpenOne(const RunContext& context, const Conversion& conversion, int slot) {
  Console& console = *context.console;
  // The canvas's share of the jobs' memory, held until its PNG is written.
  std::unique_ptr<MemoryBudget::Share> share;
  driver::ReadOptions options = context.read;
  options.admitCanvas = [&](const driver::Canvas& canvas) {
    share = context.budget->Take(CanvasBytes(canvas), *context.interrupted);
    return share != nullptr;
  };
  GifRead read;
  const JobOutcome outcome = ReadOneGif(context, conversion.input, slot, options, &read);
  ReportRead(console, read);
  if (outcome != JobOutcome::kOk) return outcome;
  ReportCanvasNote(console, conversion.input, read);
  // The images whose last pixel does not show them whole are counted code
  // by code (a fraction of a decode) while the PNG is written.
  std::future<std::vector<driver::ShortImage>> shortImages;
  if (!read.outcome.unsureImages.empty()) {
    shortImages = std::async(std::launch::async, [&read, &context] {
      return driver::FindShortImages(*read.file, read.outcome, context.interrupted);
    });
  }
  driver::Canvas& canvas = read.outcome.canvas;
  if (canvas.width <= 0 || canvas.height <= 0) {
    console.Error(DisplayName(conversion.input) + ": empty canvas (" + std::to_string(canvas.width) + " x " +
                  std::to_string(canvas.height) + "), nothing to write");
    return JobOutcome::kFailed;
  }
  const PngPicture picture = PngFromCanvas(std::move(canvas));

  OutputTarget target(conversion.output);
  std::string error;
  if (!target.Prepare(OutputTarget::Use::kStream, &error)) {
    return OutputRefused(context, conversion, error);
  }
  auto out = OutputStream::Open(target.writePath(),
                                target.direct() ? OutputStream::Start::kExisting : OutputStream::Start::kOwnEmptyFile,
                                context.interrupted, &error);
  if (out == nullptr || !WritePng(*out, picture, &error)) {
    return OutputFailed(context, conversion, error);
  }
  if (InterruptedBeforeCommit(context, conversion)) return JobOutcome::kCancelled;
  if (!target.Commit(&error)) return OutputFailed(context, conversion, error);
  WarnOfReplaceLosses(context, conversion, target.losses());
  if (shortImages.valid()) ReportShortImages(console, conversion.input, read, shortImages.get());
  return JobOutcome::kOk;
}

namespace {

// PNG or JPEG, told apart by their first bytes (a JPEG starts with its
// start-of-image marker and the first marker's introducer).
bool ReadAnyPicture(InputStream& in, const PngReadLimits& limits, PngPicture* picture,
                    std::string* error) {
  static constexpr uint8_t kJpegStart[3] = {0xFF, 0xD8, 0xFF};
  static constexpr uint8_t kPngStart[4] = {0x89, 'P', 'N', 'G'};
  uint8_t head[4] = {};
  // Peeking leaves the bytes in the stream, so the decoder chosen below still starts at the file's
  // first byte.
  const int64_t got = in.Peek(head, sizeof head, error);
  if (got < 0) return false;
  if (got >= 3 && std::memcmp(head, kJpegStart, sizeof kJpegStart) == 0) {
    return ReadJpeg(in, limits, picture, error);
  }
  // An empty file (got = 0) ends up here too, as does one of three bytes that are not the JPEG
  // start.
  if (got < 4 || std::memcmp(head, kPngStart, sizeof kPngStart) != 0) {
    *error = "not a PNG or JPEG file";
    return false;
  }
  return ReadPng(in, limits, picture, error);
}

}  // namespace

bool ReadPictureForSave(const RunContext& context, const std::string& path, PngPicture* picture,
                        std::unique_ptr<MemoryBudget::Share>* share, std::string* error,
                        JobOutcome* outcome) {
  *outcome = JobOutcome::kFailed;
  auto in = InputStream::Open(path, context.interrupted, error);
  if (in == nullptr) return false;
  PngReadLimits limits;
  limits.maxSide = kMaxHostExtent;
  limits.flattenAlpha = true;
  limits.background = context.picture.background;
  limits.salvage = context.read.salvage;
  const int64_t maxPixels = context.read.maxPixels;
  limits.admit = [&](int width, int height, int channels, std::string* why) {
    const int64_t pixels = int64_t{width} * height;
    if (pixels > maxPixels) {
      *why = std::to_string(width) + " x " + std::to_string(height) + " pixels (needs " +
             MemoryText(pixels * channels) + ") is more than the limit of " +
             std::to_string(maxPixels) + " pixels (--max-pixels)";
      return false;
    }
    *share = context.budget->Take(pixels * channels, *context.interrupted);
    if (*share == nullptr) *why = "cancelled";
    return *share != nullptr;
  };
  if (ReadAnyPicture(*in, limits, picture, error)) return true;
  if (context.interrupted->load()) {
    *error = "cancelled";
    *outcome = JobOutcome::kCancelled;
  }
  return false;
}

bool ImageForSave(const RunContext& context, const std::string& path, driver::Image* image,
                  std::unique_ptr<MemoryBudget::Share>* share, std::string* error, JobOutcome* outcome,
                  int slot) {
  PngPicture picture;
  if (!ReadPictureForSave(context, path, &picture, share, error, outcome)) return false;
  Console& console = *context.console;
  // Quantized before anything is said of the picture, so that a build
  // without the quantizer refuses an RGB picture in one line.
  const bool rgb = picture.kind == PngPicture::Kind::kRgb;
  const QuantizeOptions& options = context.picture.quantize;
  QuantizeReport report;
  if (rgb) {
    console.Phase(slot, "quantizing", 0, kQuantizingShare);
    // The console outlives a quantization left running at an interrupt.
    Console* shown = &console;
    const QuantizeProgress progress = [shown, slot](int32_t done, int32_t total) {
      shown->Progress(slot, done, total);
    };
    if (!QuantizeToPalette(&picture, options, *context.interrupted, &report, error, progress)) {
      *outcome = context.interrupted->load() ? JobOutcome::kCancelled : JobOutcome::kFailed;
      if (*outcome == JobOutcome::kCancelled) *error = "cancelled";
      return false;
    }
    console.Phase(slot, "", kQuantizingShare, 1000);
  }
  if (!picture.damage.cause.empty()) {
    console.Warning(DisplayName(path) + ": " + PictureDamageText(picture.damage, picture.height));
  }
  const int64_t pastPalette = PixelsPastPalette(picture);
  if (pastPalette > 0) {
    console.Warning(DisplayName(path) + ": " + std::to_string(pastPalette) +
                    (pastPalette == 1 ? " pixel has an index" : " pixels have an index") + " past the " +
                    std::to_string(picture.palette.size()) +
                    " entries of the palette (invalid colormap index), taken as black");
  }
  if (picture.alphaFlattened) {
    console.Warning(DisplayName(path) + ": transparency flattened over " + context.picture.backgroundName +
                    " (a GIF save keeps no alpha; --background sets the colour)");
  } else if (picture.alphaIgnored) {
    console.Warning(DisplayName(path) + ": transparency dropped (a GIF save keeps no alpha)");
  }
  if (rgb) console.Note(DisplayName(path) + ": " + QuantizeReportText(options, report));
  *image = ImageFromPng(std::move(picture));
  return true;
}

std::string QuantizeReportText(const QuantizeOptions& options, const QuantizeReport& report) {
  char error[32];
  std::snprintf(error, sizeof error, "%.2f", report.meanError);
  char dither[16];
  // %g prints the level without trailing zeros: 1 rather than 1.000000, 0.5 rather than 0.500000.
  std::snprintf(dither, sizeof dither, "%g", static_cast<double>(options.dither));
  return "RGB reduced to " + std::to_string(report.colors) + (report.colors == 1 ? " colour" : " colours") +
         " (--colors " + std::to_string(options.colors) + ", --dither " + dither + "), mean error " + error +
         " per sample of 255";
}

JobOutcome SaveOne(const RunContext& context, const Conversion& conversion, int slot) {
  Console& console = *context.console;
  // The picture's share of the jobs' memory, held until the save is done.
  std::unique_ptr<MemoryBudget::Share> share;
  driver::Image image;
  std::string error;
  JobOutcome readOutcome = JobOutcome::kOk;
  if (!ImageForSave(context, conversion.input, &image, &share, &error, &readOutcome, slot)) {
    console.Error(DisplayName(conversion.input) + ": " + error);
    return readOutcome;
  }

  OutputTarget target(conversion.output);
  if (!target.Prepare(OutputTarget::Use::kSeekable, &error)) {
    return OutputRefused(context, conversion, error);
  }
  // The module seeks in the file it writes: for standard output the GIF is
  // assembled in an anonymous file, and copied out once complete.
  auto file = target.standardOutput()
                  ? driver::FileRef::FromBytes(nullptr, 0)
                  : driver::FileRef::Open(target.writePath(), driver::FileRef::Mode::kWrite, &error);
  if (file == nullptr) {
    return OutputFailed(context, conversion,
                        target.standardOutput()
                            ? "cannot create a temporary file to assemble the GIF in"
                            : "cannot create (" + WithoutPath(error, target.writePath()) + ")");
  }
  if (!file->setAbortFlag(context.interrupted, &error)) {
    return OutputFailed(context, conversion, "cannot create (" + error + ")");
  }
  CancelCheck cancel(context.interrupted, context.cancelAfterPolls);
  driver::SaveOutcome outcome;
  {
    driver::Document document(context.module->entry(), MakeDocumentOptions(context, slot, &cancel));
    outcome = driver::SaveGif(document, image, *file);
  }
  const std::string& systemReason = outcome.systemReason;
  if (outcome.result == RESULT_CANCELLED) {
    console.Error(DisplayName(conversion.input) + ": cancelled");
    return JobOutcome::kCancelled;
  }
  if (outcome.result != RESULT_OK) {
    std::string cause = SaveFailureCause(outcome.result);
    if (IsOutputFault(outcome.result) && !systemReason.empty()) cause += " (" + systemReason + ")";
    console.Error((IsOutputFault(outcome.result) ? OutputName(conversion) : DisplayName(conversion.input)) +
                  ": " + cause);
    console.Detail(DisplayName(conversion.input) + ": " +
                   ModuleResultText(outcome.failedSelector, outcome.result));
    return JobOutcome::kFailed;
  }
  if (target.standardOutput()) {
    auto out = OutputStream::Open(target.writePath(), OutputStream::Start::kExisting, context.interrupted, &error);
    if (out == nullptr || !CopyFileInto(*file, *out, &error)) return OutputFailed(context, conversion, error);
  }
  file.reset();  // closed before the rename, as Windows requires
  if (InterruptedBeforeCommit(context, conversion)) return JobOutcome::kCancelled;
  if (!target.Commit(&error)) return OutputFailed(context, conversion, error);
  WarnOfReplaceLosses(context, conversion, target.losses());
  return JobOutcome::kOk;
}

}  // namespace zerov::cli
