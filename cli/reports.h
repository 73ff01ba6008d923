// The commands that print rather than convert: info, estimate, about, modules.
// Each returns the process exit status.
#pragma once

#include <string>

#include "command_line.h"
#include "job.h"

namespace zerov::cli {

// For each GIF: canvas size, colour mode, resolution, palette size, rows delivered.
int RunInfo(const RunContext& context, const CommandLine& line);
// For each PNG: the size the GIF's save is expected to have (exact for a
// picture it encodes whole, else from a sample of its rows), and the
// module's lower and upper bounds of it.
int RunEstimate(const RunContext& context, const CommandLine& line);
// The about box's texts, as the support library shows them.
int RunAbout(const RunContext& context);
// Where the module was loaded from and what it registers.
int RunModules(const RunContext& context);
// zerov --version: the tool's version, the module's (from its version
// block; natively, where a module has none, from its about box), what the
// tool was built with and the licence that follows. `module` null when it
// did not load (`loadError` says why): the tool's lines still print, and
// the status is then 1.
int RunVersion(const driver::Module* module, const std::string& loadError, const char* toolVersion);

// Writes `text` to standard output, keeping the cause of a write that fails
// (a text longer than the C library's buffer is written at once) for
// CloseStandardOutput.
void PrintToStandardOutput(const std::string& text);

// Flushes and closes standard output after a command that printed there.
// When that fails (a full device, a closed descriptor, a pipe whose reader
// has gone), says "write error on standard output (CAUSE)" on standard
// error and returns 1 in place of a `status` of 0; else returns `status`.
int CloseStandardOutput(int status);

}  // namespace zerov::cli
