// The system calls behind file I/O and the about box: POSIX on the native
// build, the Windows file and dialog functions on the Windows build.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace zerov {

int32_t PlatformRead(int32_t file, void* dest, int32_t count);         // bytes read, or -1
int32_t PlatformWrite(int32_t file, const void* src, int32_t count);   // bytes written, or -1
enum SeekOrigin { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1 };
int32_t PlatformSeek(int32_t file, int32_t offset, SeekOrigin origin); // new position, or -1

// Shows the about box (dialog 16000) parented to `parentWindow`.
void PlatformShowAbout(intptr_t instance, int32_t parentWindow);

}  // namespace zerov
