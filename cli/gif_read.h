// Reading one GIF through the module, as open and info both do.
#pragma once

#include <string>

#include "driver.h"
#include "job.h"
#include "read/doc_info.h"

namespace zerov::cli {

struct GifRead {
  driver::ReadOutcome outcome;
  DocInfo info{};         // the info block the module left, when it made one
  bool haveInfo = false;
};

// Reads `path` with the context's read options. Prints one line naming the
// file for a failure (or a refused canvas), and a warning naming the damage a
// salvaging read passed over; kOk means the canvas in read->outcome is good
// to use.
JobOutcome ReadOneGif(const RunContext& context, const std::string& path, int slot, GifRead* read);

}  // namespace zerov::cli
