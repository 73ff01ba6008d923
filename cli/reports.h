// The commands that print rather than convert: info, estimate, about, modules.
// Each returns the process exit status.
#pragma once

#include "command_line.h"
#include "job.h"

namespace zerov::cli {

// For each GIF: canvas size, colour mode, resolution, palette size, rows delivered.
int RunInfo(const RunContext& context, const CommandLine& line);
// For each PNG: the module's lower and upper bounds of the GIF's size.
int RunEstimate(const RunContext& context, const CommandLine& line);
// The about box's texts, as the support library shows them.
int RunAbout(const RunContext& context);
// Where the module was loaded from and what it registers.
int RunModules(const RunContext& context);

}  // namespace zerov::cli
