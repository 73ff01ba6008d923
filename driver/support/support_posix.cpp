/*
 * Gives the module file lengths from fstat, capped at INT32_MAX, and the last allocation outcome,
 * kept per thread so that one thread's failure never shows in another's MemError.
 */
#include "support/support.h"

#include <sys/stat.h>

namespace {
thread_local int16_t tLastMemError = 0;
}  // namespace

extern "C" {

ZV_SUPPORT_API int16_t ZV_CDECL GetEOF(int32_t fileRef, int32_t* length) {
  struct stat info;
  if (fstat(fileRef, &info) != 0) return -39;
  *length = info.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(info.st_size);
  return 0;
}

ZV_SUPPORT_API int16_t ZV_CDECL MemError() { return tLastMemError; }

ZV_SUPPORT_API void ZV_CDECL SupportSetMemError(int16_t code) { tLastMemError = code; }

}  // extern "C"
