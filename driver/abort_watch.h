// How the host stops the module's file access natively when a file
// reference's abort flag is set: one thread for the whole process looks at
// every watched flag each kAbortWatchMilliseconds, puts a descriptor that
// refuses every read, write and seek in place of the module's descriptor of
// a file whose flag is set, and puts the file back once the flag is clear.
// A descriptor is swapped only while its reference is watched, so a number
// the system hands to another file after a close is never touched.
#pragma once

#include <atomic>
#include <cstdint>

namespace zerov::driver::abort_watch {

// Watches `moduleRef` (the module's descriptor; the host holds the same open
// file as `ownRef`) for `flag`, or stops looking at its flag when null. A
// flag that is already set takes effect before this returns.
void Watch(int32_t moduleRef, int32_t ownRef, const std::atomic<bool>* flag);
// Ends the watch of a reference that is about to close.
void Forget(int32_t moduleRef);
// True once the module's descriptor of `moduleRef` was swapped.
bool Aborted(int32_t moduleRef);

}  // namespace zerov::driver::abort_watch
