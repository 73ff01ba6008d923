// Reading one GIF through the module, as open and info both do, and what to
// tell the user about it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "gif_structure.h"
#include "job.h"

namespace zerov::cli {

struct GifRead {
  // With the host's walk of the file (outcome.walk), made once the file
  // opened unless it is too large for the module to read (outcome.walked).
  driver::ReadOutcome outcome;
  DocInfo info{};         // the info block the module left, when it made one
  bool haveInfo = false;
  // The file, still open after the read (for FindShortImages).
  std::unique_ptr<driver::FileRef> file;
  // One line naming the file: the failure (for an outcome other than kOk),
  // and the damage a salvaging read passed over.
  std::string failure;
  std::string warning;
  // What the module answered where it failed or the read passed over its
  // answer, one line each, for -v.
  std::vector<std::string> details;
};

// Reads `path` with `options`; prints nothing (see ReportRead). kOk means the
// canvas in read->outcome is good to use. "-" is standard input, read into
// an anonymous file for the module first (which seeks in what it reads), at
// most options.maxPixels bytes of it.
JobOutcome ReadOneGif(const RunContext& context, const std::string& path, int slot,
                      const driver::ReadOptions& options, GifRead* read);

// Prints the failure or warning of a read, if it has one, and its details.
void ReportRead(Console& console, const GifRead& read);

// After a read that succeeded, for open: what the host editor's way of
// reading did to the file (a note: several images on one canvas,
// transparency not kept).
void ReportCanvasNote(Console& console, const std::string& path, const GifRead& read);
// A warning for each image whose end code comes early (FindShortImages).
void ReportShortImages(Console& console, const std::string& path, const GifRead& read,
                       const std::vector<driver::ShortImage>& shorts);

}  // namespace zerov::cli
