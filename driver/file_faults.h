// The registry of file references the driver has opened: what each has been
// asked to do, and which of its transfers fail on purpose. It is the one
// piece of process-wide state of the driver (the module's file calls carry
// no context), guarded by a mutex so that documents on several threads can
// use it at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver.h"

namespace zerov::driver::file_faults {

enum class Operation { kRead, kWrite, kSeek };

void Register(int32_t ref);
void Unregister(int32_t ref);
void SetFaults(int32_t ref, const FileFaults& faults);
FileCalls CallsOf(int32_t ref);

// While *flag (null: never) is true, every operation on `ref` fails and the
// reference is marked aborted.
void SetAbortFlag(int32_t ref, const std::atomic<bool>* flag);
bool Aborted(int32_t ref);

// The system's code (errno, or GetLastError on Windows) of the last transfer
// on `ref` that failed in the system itself; 0 when none has.
void NoteSystemFailure(int32_t ref, int64_t code);
int64_t LastSystemFailure(int32_t ref);

// False while no reference is registered: the platform hooks then forward
// without taking the lock.
bool AnyRegistered();

// Counts one operation on `ref` and decides how it goes: the number of bytes
// to transfer for a read or write asked for `asked` bytes (fewer on the
// injected short transfer), or -1 when the operation must fail outright (a
// refused write, the injected seek failure). A reference that is not
// registered gets `asked` and is not counted. A reference whose abort flag is
// set gets -1 for every operation.
int64_t Admit(int32_t ref, Operation operation, int64_t asked);

}  // namespace zerov::driver::file_faults
