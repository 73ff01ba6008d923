// What file references do the same way on every platform: the abort flag and
// the reason of the last failure, both kept in the fault registry.
#include "driver.h"
#include "file_faults.h"
#include "system_text.h"

namespace zerov::driver {

void FileRef::setAbortFlag(const std::atomic<bool>* flag) { file_faults::SetAbortFlag(ref_, flag); }

bool FileRef::aborted() const { return file_faults::Aborted(ref_); }

std::string FileRef::lastError() const {
  const int64_t code = file_faults::LastSystemFailure(ref_);
  return code == 0 ? std::string() : SystemErrorText(code);
}

}  // namespace zerov::driver
