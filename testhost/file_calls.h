// How the module's file calls reach the test host's registry: natively the
// program defines read, write and lseek itself (file_calls_posix.cpp); on
// Windows the import entries of _lread, _lwrite and _llseek are pointed at
// forwarders (file_calls_win32.cpp).
#pragma once

namespace zerov::testhost {

// Routes the calls of the module code linked into this program; run once,
// before the first file reference opens.
void RouteLinkedFileCalls();
// Routes the calls of a module loaded from its file (a dlopen handle, an
// HMODULE).
void RouteLoadedFileCalls(void* library);

}  // namespace zerov::testhost
