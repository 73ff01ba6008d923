// The registry of the file references the host has opened: what the module
// has asked of each, and which of its transfers fail on purpose. It learns
// of every reference through the host's hooks, installed before main runs,
// and is the one piece of process-wide state of the test host (the module's
// file calls carry no context), guarded by a mutex so that documents on
// several threads can use it at once.
#pragma once

#include <cstdint>

#include "test_host.h"

namespace zerov::testhost::file_faults {

enum class Operation { kRead, kWrite, kSeek };

// False while no reference is registered: the platform's forwarders then
// go on without taking the lock.
bool AnyRegistered();

// Counts one operation of the module on `ref` and decides how it goes: the
// number of bytes to transfer for a read or write asked for `asked` bytes
// (fewer on the injected short transfer), or -1 when the operation must fail
// outright (a refused write, the injected seek failure). A reference that is
// not registered gets `asked` and is not counted.
int64_t Admit(int32_t ref, Operation operation, int64_t asked);

}  // namespace zerov::testhost::file_faults
