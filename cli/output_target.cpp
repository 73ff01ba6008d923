/*
 * Decides from what lies at the output path whether to write into it directly or into a temporary
 * file that replaces it at the end. Prepare must succeed before writePath is used, and Commit
 * belongs after the last write.
 */
#include "output_target.h"

#include "system.h"

namespace zerov::cli {

OutputTarget::~OutputTarget() {
  if (!temp_.empty()) RemoveFile(temp_);
}

bool OutputTarget::Prepare(Use use, std::string* error) {
  switch (KindOfOutput(path_, &replace_)) {
    case OutputKind::kNone:
    case OutputKind::kRegular:
      break;
    case OutputKind::kFolder:
      *error = "is a folder";
      return false;
    case OutputKind::kFifo:
    case OutputKind::kCharacterDevice:
      if (use == Use::kSeekable && !CanSeekInOutput(path_)) {
        *error =
            "refusing to write a GIF there: the module seeks in the file it writes, "
            "which a FIFO or terminal does not allow (give a file)";
        return false;
      }
      direct_ = true;
      return true;
    case OutputKind::kOther:
      *error = "refusing to write there: it is no regular file, FIFO or character device";
      return false;
  }
  // Placed beside replace_ rather than path_, since a link can lead to another file system and a
  // rename cannot cross one.
  temp_ = CreateTempFileBeside(replace_, error);
  if (temp_.empty()) {
    *error = "cannot create a file beside it (" + *error + ")";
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
  // Empty tells the destructor there is nothing to remove; a failed replace leaves the name set.
  temp_.clear();
  return true;
}

}  // namespace zerov::cli
