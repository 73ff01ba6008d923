/*
 * Picks, from what the output path names, between writing straight to it and filling a temporary
 * file that later takes its place. Prepare comes first and on success sets either direct_ or
 * temp_, which writePath and Commit then rely on. A non-empty temp_ means a file this object still
 * has to remove, so a write given up before Commit cleans up after itself.
 */
#include "output_target.h"

#include "quoting.h"
#include "system/paths.h"
#include "system/system.h"

namespace zerov::cli {

OutputTarget::~OutputTarget() {
  if (!temp_.empty()) RemoveFile(temp_);
}

bool OutputTarget::standardOutput() const { return IsStandardStream(path_); }

bool OutputTarget::Prepare(Use use, std::string* error) {
  if (standardOutput()) {
    direct_ = true;
    return true;
  }
  std::string cause;
  switch (KindOfOutput(path_, &replace_, &cause)) {
    case OutputKind::kNone:
    case OutputKind::kRegular:
      break;
    case OutputKind::kReadOnly:
      *error = DisplayName(path_) + ": cannot write over a read-only file (Permission denied)";
      return false;
    case OutputKind::kFolder:
      *error = DisplayName(path_) + ": is a folder";
      return false;
    case OutputKind::kFifo:
    case OutputKind::kCharacterDevice:
      // Only kSeekable is tested: a PNG may go to a FIFO that a GIF is refused for.
      if (use == Use::kSeekable && !CanSeekInOutput(path_)) {
        *error = DisplayName(path_) +
                 ": refusing to write a GIF there: the module seeks in the file it writes, "
                 "which a FIFO or terminal does not allow (give a file, or - for standard output)";
        return false;
      }
      direct_ = true;
      return true;
    case OutputKind::kDanglingLink:
      *error = "not writing through dangling symlink " + DisplayName(path_);
      return false;
    case OutputKind::kUnresolvedLink:
      *error = DisplayName(path_) + ": not writing through a link that cannot be followed (" + cause + ")";
      return false;
    case OutputKind::kWindowsDevice:
      *error = DisplayName(path_) + ": refusing to write there: Windows takes the name for its device " +
               WindowsDeviceOf(path_) + " (give another name)";
      return false;
    case OutputKind::kOther:
      *error = DisplayName(path_) + ": refusing to write there: it is no regular file, FIFO or character device";
      return false;
  }
  // Made beside replace_, not path_: for a link, that is the folder of the file it leads to, where
  // Commit's rename lands.
  temp_ = CreateTempFileBeside(replace_, &losses_, error);
  if (temp_.empty()) {
    *error = DisplayName(path_) + ": cannot create a file beside it (" + *error + ")";
    return false;
  }
  return true;
}

bool OutputTarget::Commit(std::string* error) {
  if (direct_) return true;
  if (!ReplaceFile(temp_, replace_, error)) {
    *error = "cannot replace (" + *error + ")";
    return false;
  }
  // The file now bears the output's name; clearing temp_ leaves the destructor nothing to remove.
  temp_.clear();
  return true;
}

}  // namespace zerov::cli
