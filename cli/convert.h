// open and save: file-to-file conversions, one or many, in parallel.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "job.h"

namespace zerov::cli {

struct Conversion {
  std::string input;
  std::string output;
};

// The conversions of an open or save command line: IN OUT, or every input to
// DIR/NAME plus `extension`. Refuses (false, *error set) an output folder
// that is not one, an output that is a folder, two inputs with the same
// output, and an output that is one of the inputs (same path or same file).
bool PlanConversions(const CommandLine& line, const std::string& extension,
                     std::vector<Conversion>* plan, std::string* error);

// GIF -> PNG and PNG -> GIF. Each writes a temporary file beside the output
// and renames it over the output only on success.
JobOutcome OpenOne(const RunContext& context, const Conversion& conversion, int slot);
JobOutcome SaveOne(const RunContext& context, const Conversion& conversion, int slot);

}  // namespace zerov::cli
