#include "support/support.h"

#include <sys/stat.h>

#include <cstdio>

namespace {
thread_local int16_t tLastMemError = 0;
AboutSinkFn gAboutSink = nullptr;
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

ZV_SUPPORT_API void ZV_CDECL SupportSetAboutSink(AboutSinkFn sink) { gAboutSink = sink; }

ZV_SUPPORT_API void ZV_CDECL SupportShowAbout(intptr_t, int32_t) {
  static const char* const kLines[] = {"CompuServe\xC2\xA9 GIF file handler"};
  if (gAboutSink != nullptr) {
    gAboutSink(kLines, 1);
  } else {
    std::puts(kLines[0]);
  }
}

}  // extern "C"
