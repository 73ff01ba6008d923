// Reading one GIF through the module, as open and info both do, and what to
// tell the user about it.
#pragma once

#include <string>
#include <vector>

#include "driver.h"
#include "gif_structure.h"
#include "job.h"

namespace zerov::cli {

struct GifRead {
  driver::ReadOutcome outcome;
  DocInfo info{};         // the info block the module left, when it made one
  bool haveInfo = false;
  // What the file declares, walked by the host when the read failed after
  // the file opened (declared.end is kNotGif otherwise).
  driver::GifStructure declared;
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

}  // namespace zerov::cli
