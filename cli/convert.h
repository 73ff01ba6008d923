// open and save: file-to-file conversions, one or many, in parallel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "command_line.h"
#include "job.h"
#include "memory_budget.h"
#include "picture/png.h"
#include "picture/quantize.h"

namespace zerov::cli {

struct Conversion {
  std::string input;
  std::string output;
};

// A file of the running tool that no conversion may write over, and what it
// is ("the running zerov program").
struct OwnFile {
  std::string path;
  std::string what;
};

// The conversions of an open or save command line: IN OUT, or every input to
// DIR/NAME plus `extension` (".png" for open, ".gif" for save). Refuses
// (false, *error set) an output folder that is not one, an output that is a
// folder, two inputs with the same output (names compared without case
// where the system does so), an output that is one of the inputs or one of
// `ownFiles` (same path or same file), and an OUT whose extension names
// another image format than the command writes.
bool PlanConversions(const CommandLine& line, const std::string& extension,
                     const std::vector<OwnFile>& ownFiles, std::vector<Conversion>* plan,
                     std::string* error);

// GIF -> PNG and PNG -> GIF, each into the output as OutputTarget decides:
// a temporary file renamed over the output only on success, or straight
// into a FIFO or device.
JobOutcome OpenOne(const RunContext& context, const Conversion& conversion, int slot);
JobOutcome SaveOne(const RunContext& context, const Conversion& conversion, int slot);

// Reads the PNG or JPEG a save or an estimate hands to the module (told
// apart by its first bytes): refused from its header when it has more rows
// or columns than the host block holds or more pixels than --max-pixels,
// and its pixels' share of the jobs' memory taken (in *share) before they
// are decoded; alpha of an RGB picture composed over the run's background.
// A cut or corrupt file fails with its first damage, or with --salvage is
// read as far as it goes (PngPicture::damage).
// False with *error set (the cause, to follow "PATH: "); kCancelled in
// *outcome when an interrupt stopped it.
bool ReadPictureForSave(const RunContext& context, const std::string& path, PngPicture* picture,
                        std::unique_ptr<MemoryBudget::Share>* share, std::string* error,
                        JobOutcome* outcome);

// The host image a save or an estimate of `path` hands to the module: the
// picture as ReadPictureForSave reads it, an RGB one reduced to a palette
// with the run's quantizer settings. Warns which rows of a damaged picture
// are made up, how many pixels have a palette index past the palette, and
// when transparency was dropped or flattened; notes the quantization error. False as ReadPictureForSave,
// and when the quantizer fails or is not built in. The quantization shows
// on the progress line of `slot` (none when negative), as the first 70 %
// of its bar.
bool ImageForSave(const RunContext& context, const std::string& path, driver::Image* image,
                  std::unique_ptr<MemoryBudget::Share>* share, std::string* error, JobOutcome* outcome,
                  int slot = -1);

// The one line that reports a quantization: "RGB reduced to 256 colours
// (--colors 256, --dither 1), mean error 1.93 per sample of 255".
std::string QuantizeReportText(const QuantizeOptions& options, const QuantizeReport& report);

}  // namespace zerov::cli
