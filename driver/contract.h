// How the driver reacts to a module that breaks the host contract: it stops
// the program at once with a message, instead of letting the fault corrupt
// something and surface far away.
#pragma once

namespace zerov::driver {

// Prints "zerov driver: contract violation: <message>" to stderr and aborts.
[[noreturn]] void ContractViolation(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace zerov::driver
