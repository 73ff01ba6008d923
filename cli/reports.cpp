/*
 * Carries out the commands that print facts instead of writing a picture: file details, size
 * estimates, the about box, the module and the version. For details, RunInfo reads each file,
 * looks for images that end early, gathers both into InfoFacts and hands that to the text or the
 * JSON printer, so the two draw on the same data. The Run functions return an exit status. They
 * share gOutputError, which keeps the first failure on standard output; CloseStandardOutput has to
 * come after all printing, since it closes the stream and turns that failure into the status.
 */
#include "reports.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cancel.h"
#include "convert.h"
#include "gif_read.h"
#include "image_convert.h"
#include "messages.h"
#include "picture/jpeg.h"
#include "picture/png.h"
#include "picture/quantize.h"
#include "quoting.h"
#include "read_diagnosis.h"

namespace zerov::cli {
namespace {

// The cause of standard output's first failed flush. The C library may drop
// what it could not write, so a later flush succeeds and the cause is lost
// unless it is kept when it comes.
int gOutputError = 0;

// Flushed after each file, so that its lines come before the next file's
// messages on standard error.
void FlushStandardOutput() {
  // errno is read at once, before another call can change it, and a cause already kept is not
  // overwritten.
  if (std::fflush(stdout) != 0 && gOutputError == 0) gOutputError = errno;
}

// "72", "70.88": a 16.16 resolution without needless decimals.
std::string FormatDpi(int32_t fixedDpi) {
  char text[32];
  // Two decimals are always printed, so the trimming below stops at the point at the latest and
  // "100.00" keeps its whole zeros. For 72 dpi the value is 4718592, which gives "72.00", then
  // "72.", then "72".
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
    // An unnamed mode keeps its number, so that the report still tells which one it was.
    default: return "mode " + std::to_string(mode);
  }
}

std::string SaveModes(int16_t mask) {
  std::string text;
  // Bit n of the mask stands for mode n, and the loop relies on the mode constants running from
  // MODE_BITMAP up to MODE_RGB. A mask with the grayscale and indexed bits set gives "grayscale,
  // indexed".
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
  // The info block holds the exponent, not the count: 8 bits mean 256 entries.
  const int entries = 1 << read.info.globalTableBits;
  return std::to_string(entries) + " entries (global colour table)";
}

// How many images info lists one by one without --images: enough for any
// animation a person reads line by line, and a long one still prints
// kilobytes, not megabytes; the rest are counted.
constexpr size_t kImagesListed = 64;

using driver::GifControl;
using driver::GifImageDeclared;
using driver::GifStructure;
using driver::GifWalkEnd;
using Json = nlohmann::ordered_json;

std::string TableText(int entries, int64_t offset) {
  if (entries == 0) return "none";
  return std::to_string(entries) + " entries (at byte " + std::to_string(offset) + ")";
}

std::string Hex(int value) {
  char text[8];
  // QuotedText cuts off the first two characters and uses the rest as its \xNN digits, so the
  // prefix and the padding to two digits matter: 7 gives "0x07" and there "\x07".
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

// "0.10 s": a delay in hundredths of a second.
std::string Seconds(int64_t hundredths) {
  char text[32];
  // The remainder is padded to two digits, without which 5 hundredths would read as 0.5 instead of
  // 0.05. 1234 gives "12.34 s".
  std::snprintf(text, sizeof text, "%lld.%02lld s", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

std::string DisposalName(int disposal) {
  static const char* const kNames[] = {"none", "keep", "background", "previous"};
  // Values 0 to 3 pick a name; from 4 on there is none, and the number itself is shown.
  return disposal < 4 ? kNames[disposal] : std::to_string(disposal);
}

// The length of the UTF-8 sequence at text[at] when it is a well-formed one
// of a printable character (from U+00A0 on), else 0.
size_t PrintableUtf8(const std::string& text, size_t at) {
  // Reading past the end yields 0, which is no continuation byte, so a sequence cut off by the end
  // of the text is refused without a length check of its own.
  const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<uint8_t>(text[at + i]) : 0; };
  const auto follows = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const uint8_t lead = byte(0);
  if (lead == 0xC2) return byte(1) >= 0xA0 && follows(1) ? 2 : 0;
  if (lead > 0xC2 && lead < 0xE0) return follows(1) ? 2 : 0;
  if (lead >= 0xE0 && lead < 0xF0) {
    // After E0 a second byte below A0 would be an overlong form, and after ED one from A0 on would
    // start a surrogate; neither is well-formed UTF-8.
    const bool second = lead == 0xE0 ? byte(1) >= 0xA0 : lead == 0xED ? byte(1) < 0xA0 : true;
    return second && follows(1) && follows(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // After F0 a second byte below 90 would be overlong, and after F4 one from 90 on would pass
    // U+10FFFF.
    const bool second = lead == 0xF0 ? byte(1) >= 0x90 : lead == 0xF4 ? byte(1) < 0x90 : true;
    return second && follows(1) && follows(2) && follows(3) ? 4 : 0;
  }
  // What is left starts no character: continuation bytes, C0 and C1, F5 and above. ASCII lands
  // here too, so QuotedText tests for it first.
  return 0;
}

// A text from the file in double quotes, safe on a terminal: printable
// ASCII and UTF-8 as they are, every other byte (control bytes, stray
// ones) as \xNN, quotes and backslashes escaped.
std::string QuotedText(const std::string& text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      // Escaping the backslash keeps the output unambiguous: the four characters \x1B standing in
      // the file show as \\x1B, a real ESC byte as \x1B.
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += static_cast<char>(c);
      ++i;
    } else if (const size_t length = PrintableUtf8(text, i)) {
      quoted.append(text, i, length);
      i += length;
    } else {
      // Moves on by a single byte, so that a good character right after a stray byte is still
      // recognised.
      quoted += "\\x" + Hex(c).substr(2);
      ++i;
    }
  }
  return quoted + "\"";
}

// InfoJson writes these words as the "kind" of "end", so programs that read the JSON depend on
// their spelling.
const char* WalkEndName(GifWalkEnd end) {
  switch (end) {
    case GifWalkEnd::kTrailer: return "trailer";
    case GifWalkEnd::kNotGif: return "not-gif";
    case GifWalkEnd::kFileEnds: return "file-ends";
    case GifWalkEnd::kUnknownBlock: return "unknown-block";
    case GifWalkEnd::kReadFails: return "read-fails";
    case GifWalkEnd::kStopped: return "stopped";
  }
  return "";
}

// Used in the JSON only when the file ends early; for the other ends of the walk no part is given.
const char* PartName(driver::GifPart part) {
  switch (part) {
    case driver::GifPart::kBetweenBlocks: return "between-blocks";
    case driver::GifPart::kScreen: return "screen";
    case driver::GifPart::kGlobalTable: return "global-table";
    case driver::GifPart::kExtension: return "extension";
    case driver::GifPart::kImageDescriptor: return "image-descriptor";
    case driver::GifPart::kLocalTable: return "local-table";
    case driver::GifPart::kImageData: return "image-data";
  }
  return "";
}

// What `info` says of one file, for the text and the JSON alike.
struct InfoFacts {
  // The path and the read are held by reference, so both must outlive the facts. RunInfo keeps
  // them for the whole pass over one file.
  const std::string& path;
  const GifRead& read;
  bool opened;      // the module delivered the file
  size_t listed;    // images listed one by one
  // missing[i]: pixels image i's early end code leaves out (0 when none),
  // when the read checked.
  std::vector<int64_t> missing;
};

InfoFacts FactsOf(const std::string& path, const GifRead& read, bool opened, bool allImages,
                  const std::vector<driver::ShortImage>& shorts) {
  InfoFacts facts{path, read, opened, 0, {}};
  const GifStructure& gif = read.outcome.walk;
  // With 200 kept images, 64 are listed by default and 200 with --images; with 10 kept images, 10
  // either way.
  facts.listed = allImages ? gif.images.size() : std::min(gif.images.size(), kImagesListed);
  if (read.outcome.imageEndsTracked) {
    // The vector stays empty when image ends were not tracked, which keeps "not checked" apart
    // from "checked, nothing missing", where it holds zeros. The printers test for empty before
    // they index it.
    facts.missing.assign(gif.images.size(), 0);
    for (const driver::ShortImage& image : shorts) facts.missing[image.image] = image.missing;
  }
  return facts;
}

// A message line without the "PATH: " it starts with.
std::string WithoutPathPrefix(const std::string& line, const std::string& path) {
  // The prefix is built with DisplayName, as the message lines are, so that a quoted name matches
  // too. A line that does not start with it comes back unchanged.
  const std::string prefix = DisplayName(path) + ": ";
  return line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size()) : line;
}

// ---------------------------------------------------------------- text

void PrintModuleView(const InfoFacts& facts) {
  if (!facts.opened) {
    std::printf("  module: not opened (see the error)\n");
    return;
  }
  const driver::Canvas& canvas = facts.read.outcome.canvas;
  std::string resolution = "not given";
  // Both values at 0 count as no resolution; if just one is set, both are printed.
  if (canvas.horizontalDpi != 0 || canvas.verticalDpi != 0) {
    resolution = FormatDpi(canvas.horizontalDpi) + " x " + FormatDpi(canvas.verticalDpi) + " dpi";
  }
  std::printf("  canvas: %d x %d\n", canvas.width, canvas.height);
  std::printf("  colour mode: %s\n", ModeName(canvas.mode).c_str());
  std::printf("  resolution: %s\n", resolution.c_str());
  std::printf("  palette: %s\n", PaletteText(facts.read).c_str());
  std::printf("  rows delivered: %lld\n", static_cast<long long>(canvas.rowsDelivered));
}

std::string ControlText(const GifControl& control) {
  std::string text = "delay " + Seconds(control.delay) + ", disposal " + DisposalName(control.disposal);
  if (control.transparentIndex >= 0) text += ", transparent index " + std::to_string(control.transparentIndex);
  if (control.userInput) text += ", user input";
  return text;
}

// `i` has to be a position in the kept images, not merely below imageCount, which may be larger.
void PrintImage(const InfoFacts& facts, size_t i) {
  const GifImageDeclared& image = facts.read.outcome.walk.images[i];
  std::string text = "image " + std::to_string(i + 1) + " at byte " + std::to_string(image.offset) + ": " +
                     std::to_string(image.width) + " x " + std::to_string(image.height) + " at " +
                     std::to_string(image.left) + "," + std::to_string(image.top);
  if (image.localTableEntries > 0) text += ", local colour table of " + std::to_string(image.localTableEntries);
  if (image.interlaced()) text += ", interlaced";
  // A negative code size means there is none to show, for instance to tell it apart from a real 0.
  if (image.codeSize >= 0) text += ", LZW code size " + std::to_string(image.codeSize);
  if (!image.complete) text += ", data cut short";
  // A control offset below 0 marks an image with no graphic control, whose delay and disposal
  // would otherwise be printed as if the file gave them.
  if (image.control.offset >= 0) text += "; " + ControlText(image.control);
  if (!facts.missing.empty() && facts.missing[i] > 0) {
    text += "; its end code comes " + std::to_string(facts.missing[i]) + " pixels early";
  }
  std::printf("  %s\n", text.c_str());
}

void PrintImages(const InfoFacts& facts) {
  const GifStructure& gif = facts.read.outcome.walk;
  // The delays of an animation in all, where there are graphic controls.
  const std::string delays = gif.controlCount > 0 ? ", delays " + Seconds(gif.delayTotal) + " in all" : "";
  std::printf("  images: %lld (%lld interlaced, %lld with a local colour table, %lld transparent), %lld pixels in all%s\n",
              static_cast<long long>(gif.imageCount), static_cast<long long>(gif.interlacedCount),
              static_cast<long long>(gif.localTableCount), static_cast<long long>(gif.transparentCount),
              static_cast<long long>(gif.declaredPixels), delays.c_str());
  for (size_t i = 0; i < facts.listed; ++i) PrintImage(facts, i);
  // Three numbers play together: imageCount is all images met, gif.images those kept in detail,
  // `listed` those printed. With 200 met and kept and 64 listed, 136 remain.
  const int64_t unlisted = gif.imageCount - static_cast<int64_t>(facts.listed);
  if (unlisted <= 0) return;
  // The hint at --images is given only when it would show more. Once every kept image is listed,
  // the limit of the walk is named instead.
  if (facts.listed < gif.images.size()) {
    std::printf("  ... and %lld more images (--images lists every one)\n", static_cast<long long>(unlisted));
  } else {
    std::printf("  ... and %lld more images, past the %zu the walk keeps in detail\n",
                static_cast<long long>(unlisted), driver::kImagesKept);
  }
}

void PrintExtensions(const GifStructure& gif) {
  for (const driver::GifComment& comment : gif.comments) {
    std::string text = QuotedText(comment.text);
    // `bytes` is the comment's full length and `text` the part kept, so a difference means that
    // the quoted text was cut.
    if (comment.bytes > static_cast<int64_t>(comment.text.size())) {
      text += " (the first " + std::to_string(comment.text.size()) + " of " + std::to_string(comment.bytes) + " bytes)";
    }
    std::printf("  comment at byte %lld: %s\n", static_cast<long long>(comment.offset), text.c_str());
  }
  // Comments too may be counted beyond those kept; the rest is given as a number.
  if (gif.commentCount > static_cast<int64_t>(gif.comments.size())) {
    std::printf("  ... and %lld more comments\n",
                static_cast<long long>(gif.commentCount - static_cast<int64_t>(gif.comments.size())));
  }
  if (gif.extensionCount == 0) {
    std::printf("  extensions: 0\n");
    return;
  }
  std::printf("  extensions: %lld (%lld graphic control, %lld comment, %lld application, %lld plain text, %lld unknown)\n",
              static_cast<long long>(gif.extensionCount), static_cast<long long>(gif.controlCount),
              static_cast<long long>(gif.commentCount), static_cast<long long>(gif.applicationCount),
              static_cast<long long>(gif.plainTextCount), static_cast<long long>(gif.unknownExtensionCount));
  for (const driver::GifExtensionDeclared& extension : gif.applications) {
    std::printf("  application extension at byte %lld: %s\n", static_cast<long long>(extension.offset),
                QuotedText(extension.identifier).c_str());
  }
  for (const driver::GifExtensionDeclared& extension : gif.unknownExtensions) {
    std::printf("  unknown extension at byte %lld: label %s\n", static_cast<long long>(extension.offset),
                Hex(extension.label).c_str());
  }
}

// Prints from the general to the particular and returns as soon as the walk has no more to tell:
// not walked, then not a GIF. A screen cut short skips the image and extension lines but still
// gets its trailer line.
void PrintText(const InfoFacts& facts) {
  const driver::ReadOutcome& outcome = facts.read.outcome;
  const GifStructure& gif = outcome.walk;
  std::printf("%s:\n", DisplayName(facts.path).c_str());
  PrintModuleView(facts);
  if (!outcome.walked) {
    std::printf("  file: too large to walk\n");
    return;
  }
  if (gif.end == GifWalkEnd::kNotGif) {
    // These bytes come from a file of any kind, so they are quoted; further down the signature has
    // been recognised and is printed as it is.
    std::printf("  file: %lld bytes, not a GIF (it starts with %s)\n", static_cast<long long>(gif.fileSize),
                QuotedText(gif.signature).c_str());
    return;
  }
  std::printf("  file: %s, %lld bytes\n", gif.signature.c_str(), static_cast<long long>(gif.fileSize));
  if (!gif.haveScreen) {
    std::printf("  logical screen: cut short\n");
  } else {
    std::printf("  logical screen: %u x %u, background index %u, aspect byte %u\n", gif.screenWidth,
                gif.screenHeight, gif.backgroundIndex, gif.aspectByte);
    std::printf("  global colour table: %s\n", TableText(gif.globalTableEntries, gif.globalTableOffset).c_str());
    std::string loop = "none";
    // A negative loop count means that no loop extension was found, while 0 is a count of its own
    // and means forever.
    if (gif.loopCount >= 0) {
      loop = (gif.loopCount == 0 ? std::string("forever") : std::to_string(gif.loopCount)) + " (" +
             gif.loopExtension + " at byte " + std::to_string(gif.loopOffset) + ")";
    }
    std::printf("  loop count: %s\n", loop.c_str());
    PrintImages(facts);
    PrintExtensions(gif);
  }
  if (gif.end == GifWalkEnd::kTrailer) {
    std::printf("  trailer: at byte %lld\n", static_cast<long long>(gif.endOffset));
  } else {
    std::printf("  trailer: none (%s)\n", MissingTrailerText(gif).c_str());
  }
}

// ---------------------------------------------------------------- JSON

Json NullOr(bool present, Json value) { return present ? std::move(value) : Json(nullptr); }

Json ModuleJson(const GifRead& read) {
  const driver::Canvas& canvas = read.outcome.canvas;
  Json module;
  module["width"] = canvas.width;
  module["height"] = canvas.height;
  module["mode"] = ModeName(canvas.mode);
  const bool dpi = canvas.horizontalDpi != 0 || canvas.verticalDpi != 0;
  module["resolution"] =
      NullOr(dpi, Json{{"horizontal", canvas.horizontalDpi / 65536.0}, {"vertical", canvas.verticalDpi / 65536.0}});
  // Three cases stay distinct: without an info block the key is left out, with one but no global
  // table it is null, else it is the count, such as 8 for 3 bits.
  if (read.haveInfo) {
    module["paletteEntries"] = NullOr(read.info.hasGlobalTable != 0, 1 << read.info.globalTableBits);
  }
  module["rowsDelivered"] = canvas.rowsDelivered;
  return module;
}

Json ImageJson(const InfoFacts& facts, size_t i) {
  const GifImageDeclared& image = facts.read.outcome.walk.images[i];
  Json json;
  // Counted from 1, so that the number agrees with the text report and the messages.
  json["index"] = i + 1;
  json["offset"] = image.offset;
  json["left"] = image.left;
  json["top"] = image.top;
  json["width"] = image.width;
  json["height"] = image.height;
  json["interlaced"] = image.interlaced();
  json["localTableEntries"] = image.localTableEntries;
  json["codeSize"] = NullOr(image.codeSize >= 0, image.codeSize);
  json["dataBytes"] = image.dataBytes;
  json["complete"] = image.complete;
  const GifControl& control = image.control;
  // NullOr is a plain function, so the object is built before the choice is made. That is
  // harmless, as it only copies fields, but nothing that needs a present control may be computed
  // here.
  json["control"] = NullOr(control.offset >= 0, Json{{"offset", control.offset},
                                                     {"disposal", control.disposal},
                                                     {"delay", control.delay},
                                                     {"transparentIndex", NullOr(control.transparentIndex >= 0, control.transparentIndex)},
                                                     {"userInput", control.userInput}});
  // The key appears only when the read checked image ends; a 0 then says that the image was
  // checked and misses nothing.
  if (!facts.missing.empty()) json["missingPixels"] = facts.missing[i];
  return json;
}

Json ExtensionsJson(const std::vector<driver::GifExtensionDeclared>& extensions, bool application) {
  Json list = Json::array();
  for (const auto& extension : extensions) {
    Json json{{"offset", extension.offset}};
    // One list form serves both kinds: applications are told apart by their identifier, unknown
    // extensions by their numeric label.
    if (application) {
      json["identifier"] = extension.identifier;
    } else {
      json["label"] = extension.label;
    }
    list.push_back(std::move(json));
  }
  return list;
}

// Keys appear in the order they are set, because Json is the ordered variant. The early returns
// leave out whatever the walk did not reach, so a reader must expect missing keys as well as null
// ones.
Json InfoJson(const InfoFacts& facts, const std::string& error) {
  const driver::ReadOutcome& outcome = facts.read.outcome;
  const GifStructure& gif = outcome.walk;
  Json json;
  // The path goes in as it stands, not through DisplayName, since the JSON writer does its own
  // escaping and a program needs the real name.
  json["file"] = facts.path;
  if (!error.empty()) json["error"] = error;
  if (!facts.read.warning.empty()) json["warning"] = WithoutPathPrefix(facts.read.warning, facts.path);
  if (facts.opened) json["module"] = ModuleJson(facts.read);
  if (!outcome.walked) return json;
  json["fileSize"] = gif.fileSize;
  json["signature"] = gif.signature;
  Json end{{"kind", WalkEndName(gif.end)}, {"offset", gif.endOffset}};
  if (gif.end == GifWalkEnd::kUnknownBlock) end["byte"] = gif.endByte;
  if (gif.end == GifWalkEnd::kFileEnds) end["part"] = PartName(gif.endPart);
  json["end"] = end;
  json["trailer"] = gif.end == GifWalkEnd::kTrailer;
  if (!gif.haveScreen) return json;
  json["screen"] = {{"width", gif.screenWidth},
                    {"height", gif.screenHeight},
                    {"backgroundIndex", gif.backgroundIndex},
                    {"aspectByte", gif.aspectByte},
                    {"globalTableEntries", gif.globalTableEntries},
                    {"globalTableOffset", NullOr(gif.globalTableEntries > 0, gif.globalTableOffset)}};
  json["loop"] = NullOr(gif.loopCount >= 0, Json{{"count", gif.loopCount},
                                                 {"extension", gif.loopExtension},
                                                 {"offset", gif.loopOffset}});
  json["imageCount"] = gif.imageCount;
  json["interlacedCount"] = gif.interlacedCount;
  json["localTableCount"] = gif.localTableCount;
  json["transparentCount"] = gif.transparentCount;
  json["declaredPixels"] = gif.declaredPixels;
  json["delayTotal"] = gif.delayTotal;
  if (!facts.missing.empty()) {
    // Counts over all kept images, so the number can be larger than what the listed images show.
    json["shortImageCount"] = std::count_if(facts.missing.begin(), facts.missing.end(),
                                            [](int64_t missing) { return missing > 0; });
  }
  Json images = Json::array();
  // Only the listed images go into the array, so its length can be below imageCount; the two have
  // to be compared to see whether images were left out.
  for (size_t i = 0; i < facts.listed; ++i) images.push_back(ImageJson(facts, i));
  json["images"] = std::move(images);
  json["extensionCount"] = gif.extensionCount;
  json["controlCount"] = gif.controlCount;
  json["commentCount"] = gif.commentCount;
  json["plainTextCount"] = gif.plainTextCount;
  json["applicationCount"] = gif.applicationCount;
  json["unknownExtensionCount"] = gif.unknownExtensionCount;
  Json comments = Json::array();
  for (const driver::GifComment& comment : gif.comments) {
    comments.push_back({{"offset", comment.offset}, {"bytes", comment.bytes}, {"text", comment.text}});
  }
  json["comments"] = std::move(comments);
  json["applications"] = ExtensionsJson(gif.applications, true);
  json["unknownExtensions"] = ExtensionsJson(gif.unknownExtensions, false);
  return json;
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
  // `whole` means that the picture was encoded to its end, so the size is a fact. Otherwise it is
  // projected from the rows encoded, and the text says from how many.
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
    // Cancelling ends the whole run: what the read has to report still comes out, but no facts are
    // printed and the remaining inputs are not read.
    if (outcome == JobOutcome::kCancelled) {
      ReportRead(*context.console, read);
      return kExitCancelled;
    }
    std::vector<driver::ShortImage> shorts;
    if (read.outcome.imageEndsTracked) {
      shorts = driver::FindShortImages(*read.file, read.outcome, context.interrupted);
      // Looked at before `shorts` is used, so that the result of an interrupted search is not
      // printed as if it were complete.
      if (context.interrupted->load()) {
        context.console->Error(DisplayName(path) + ": cancelled");
        return kExitCancelled;
      }
    }
    const InfoFacts facts = FactsOf(path, read, outcome == JobOutcome::kOk, line.allImages, shorts);
    if (line.json) {
      // In JSON form a failed file gets its line as well, with the cause under "error", so the
      // output has one line for each input read through.
      const std::string error = outcome == JobOutcome::kOk ? "" : WithoutPathPrefix(read.failure, path);
      // Texts from the file that are no UTF-8 get U+FFFD where they break.
      const std::string text = InfoJson(facts, error).dump(-1, ' ', false, Json::error_handler_t::replace);
      std::printf("%s\n", text.c_str());
    } else if (read.outcome.walked || outcome == JobOutcome::kOk) {
      // In text form a file that was neither walked nor opened prints nothing here; its error
      // message alone speaks for it.
      PrintText(facts);
    }
    // Has to come before ReportRead, so that a file's facts stand ahead of its own messages when
    // both streams go to one place.
    FlushStandardOutput();
    ReportRead(*context.console, read);
    // A failed file does not stop the loop. The status remembers it while the later inputs are
    // still handled.
    if (outcome == JobOutcome::kFailed) status = kExitFailed;
  }
  return status;
}

int RunEstimate(const RunContext& context, const CommandLine& line) {
  int status = kExitOk;
  for (const auto& path : line.inputs) {
    // Declared before `image` and therefore destroyed after it, so the share of the budget is held
    // until the pixels are gone. Both end with each input.
    std::unique_ptr<MemoryBudget::Share> share;
    driver::Image image;
    std::string error;
    JobOutcome readOutcome = JobOutcome::kOk;
    if (!ImageForSave(context, path, &image, &share, &error, &readOutcome)) {
      context.console->Error(DisplayName(path) + ": " + error);
      // A cancelled read ends the run, any other failure only this input.
      if (readOutcome == JobOutcome::kCancelled) return kExitCancelled;
      status = kExitFailed;
      continue;
    }
    // The document's options are given the address of `cancel`, so it is declared first and
    // outlives the document.
    CancelCheck cancel(context.interrupted, context.cancelAfterPolls);
    driver::Document document(context.module->entry(), MakeDocumentOptions(context, 0, &cancel));
    const driver::SizeExpectation expected =
        driver::ExpectGifSize(document, image, {}, context.interrupted);
    context.console->Finish();
    const int16_t result = expected.outcome.result;
    if (result == RESULT_CANCELLED) {
      context.console->Error(DisplayName(path) + ": cancelled");
      return kExitCancelled;
    }
    // Two kinds of failure meet here: a result code from the module, and a good result whose byte
    // count is negative because the encoded GIF gave no size.
    if (result != RESULT_OK || expected.bytes < 0) {
      std::string cause = SaveFailureCause(result);
      // The missing memory file is asked about first, since it explains the failure better than
      // the result code that came with it.
      if (expected.noMemoryFile) {
        cause = "the system gave no file in memory to encode the picture into";
      } else if (result == RESULT_OK) {
        cause = "the GIF the module encoded could not be walked back";
      }
      context.console->Error(DisplayName(path) + ": " + cause);
      // The detail line explains a module result, so it is left out when the module itself
      // reported success.
      if (result != RESULT_OK) {
        context.console->Detail(DisplayName(path) + ": " +
                                ModuleResultText(expected.outcome.failedSelector, result));
      }
      status = kExitFailed;
      continue;
    }
    std::printf("%s: %s\n", DisplayName(path).c_str(), EstimateText(expected, image.height).c_str());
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
  // With the dialog shown, having no lines is success on Windows; elsewhere the same empty list
  // means failure, as the next test has it.
  if (box.lines.empty()) return kExitOk;
#endif
  if (box.lines.empty()) {
    context.console->Error(DisplayName(context.module->path()) + ": the module showed no about box");
    return kExitFailed;
  }
  for (const auto& text : box.lines) std::printf("%s\n", text.c_str());
  return kExitOk;
}

// Works from the registration the loaded module already carries. Unlike RunAbout it creates no
// document.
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

// Accepts digits and dots with a dot somewhere inside: "3.0.4" passes, while "3", "3." and "v3.0"
// do not. A bare number on a line of the about box, such as a year, is thus not taken for a
// version.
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
  // On failure `why` holds the reason, which is used only if the about box has no version line
  // either.
  if (driver::ReadModuleVersion(module.path(), &version, &why)) {
    return version.version + " (file version " + version.fileVersion + ", product version " +
           version.productVersion + ")";
  }
  // Reached only without a readable version block, which matters because showing the about box
  // opens a modal dialog on Windows.
  driver::Document document(module.entry());
  for (const std::string& line : driver::ShowAbout(document).lines) {
    if (IsVersionNumber(line)) return line + " (from its about box: it carries no version block)";
  }
  return "unknown (" + why + ")";
}

}  // namespace

// `module` may be null when loading failed. The tool's own version, quantizer, JPEG support and
// licence are printed all the same, and the load error follows with a failed status.
int RunVersion(const driver::Module* module, const std::string& loadError, const char* toolVersion) {
  std::printf("zerov %s\n", toolVersion);
  if (module != nullptr) {
    std::printf("module: %s %s\n", DisplayName(module->path()).c_str(), ModuleVersionText(*module).c_str());
  }
  // The quantizer is asked for its version only when it is built in.
  const std::string quantizer = QuantizerBuiltIn() ? "libimagequant " + QuantizerVersion() : "not built in";
  std::printf("colour quantizer: %s\n", quantizer.c_str());
  std::printf("JPEG files: %s\n", JpegBuiltIn() ? "read (libjpeg)" : "not read (built without libjpeg)");
  // The licence text follows the build, because linking the GPL quantizer decides the terms under
  // which the whole program is passed on.
  if (QuantizerBuiltIn()) {
    std::printf(
        "licence: this zerov is built with libimagequant (GPL-3.0-or-later) and is distributed\n"
        "under the GPL-3.0; the module, the driver and the tests are MIT-licensed (LICENSE).\n");
  } else {
    std::printf(
        "licence: MIT (LICENSE), the module, the driver and the tests too; built without the\n"
        "colour quantizer, this zerov refuses RGB pictures.\n");
  }
  // Flushed here so that the lines above come before the load error on standard error.
  FlushStandardOutput();
  if (module == nullptr) {
    std::fprintf(stderr, "zerov: no module: %s\n", loadError.c_str());
    return kExitFailed;
  }
  return kExitOk;
}

void PrintToStandardOutput(const std::string& text) {
  // Written by length and not through a format, so percent signs and zero bytes pass unchanged. A
  // short count means a failed write, and its cause is kept unless an earlier one is.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && gOutputError == 0) gOutputError = errno;
}

int CloseStandardOutput(int status) {
  FlushStandardOutput();
  // The error flag has to be read before fclose, after which the stream may not be used.
  const bool failed = std::ferror(stdout) != 0;
  // Closing can fail on its own, when the system reports a write error only then, so its result
  // counts like that of a flush.
  if (std::fclose(stdout) != 0 && gOutputError == 0) gOutputError = errno;
  // A write that failed inside printf, its cause not seen, and nothing
  // failing after: the error flag alone tells.
  const int cause = gOutputError;
  // Either sign is enough for a failure: a kept cause, or the flag alone, in which case the
  // message goes out without a reason.
  if (cause == 0 && !failed) return status;
  // errno, not a system error code, on Windows too; the jobs are over, so
  // strerror's shared buffer is safe.
  const std::string why = cause != 0 ? std::string(" (") + std::strerror(cause) + ")" : "";
  std::fprintf(stderr, "zerov: write error on standard output%s\n", why.c_str());
  // Only a status of success is turned into failure. A run that was cancelled or had already
  // failed keeps its own status.
  return status == kExitOk ? kExitFailed : status;
}

}  // namespace zerov::cli
