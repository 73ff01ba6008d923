// Where a conversion puts its result, chosen by what the output path names.
// A regular file, or a path with nothing there yet, gets a temporary file
// beside it that is renamed over it only once complete, so that a failed or
// interrupted run leaves the old file as it was (a link to a regular file has
// the file it leads to replaced, and stays a link). An existing FIFO,
// terminal or character device is written straight into: renaming a file over
// it would destroy it, and its reader waits for the bytes. Refused: a
// read-only file (as cp refuses to open one for writing), a link that leads
// nowhere or cannot be followed, block devices, sockets, Windows device
// names and (on Windows) anything else that is not a file on disk, and a
// direct output a GIF cannot be written into, since the module seeks in the
// file it writes. The output "-" is standard output, written into directly
// (OutputStream); a caller writing a GIF there assembles it first.
#pragma once

#include <string>
#include <utility>

#include "system/system.h"

namespace zerov::cli {

class OutputTarget {
 public:
  enum class Use {
    kStream,    // written from start to end (PNG)
    kSeekable,  // written by the module, which seeks in it (GIF)
  };

  explicit OutputTarget(std::string path) : path_(std::move(path)) {}
  ~OutputTarget();  // removes the temporary file unless committed
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Chooses how the output is written and makes the temporary file; false
  // with *error set to the whole message ("OUTPUT: cause", or "not writing
  // through dangling symlink OUTPUT").
  bool Prepare(Use use, std::string* error);
  // The file to write: the temporary file, or the output itself when direct.
  const std::string& writePath() const { return direct_ ? path_ : temp_; }
  bool direct() const { return direct_; }
  // The output is "-".
  bool standardOutput() const;
  // Renames the temporary file over the output; nothing to do when direct.
  // False with *error set to the cause (to follow "OUTPUT: ").
  bool Commit(std::string* error);
  // What the replace of an existing file did not keep (after Prepare).
  const ReplaceLosses& losses() const { return losses_; }

 private:
  std::string path_;
  std::string replace_;  // where the finished file goes: the output, or its link's target
  std::string temp_;
  ReplaceLosses losses_;
  bool direct_ = false;
};

}  // namespace zerov::cli
