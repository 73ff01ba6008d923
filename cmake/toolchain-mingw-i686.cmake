# Cross build for 32-bit Windows with Debian's mingw-w64.
#
# The compilers of the posix thread model: those of the win32 model (the
# default alternative) have no std::mutex or std::thread in GCC 12, which
# GoogleTest and the threaded tests need. The module uses no threads and
# links no runtime, so it is the same under either.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZEROV_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZEROV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZEROV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZEROV_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZEROV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Programs and DLLs carry their own copy of the compiler's runtime, so that
# nothing but system DLLs and our PLUGIN.dll has to be found at run time
# (libgcc, libstdc++ and winpthread included).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Test programs run under wine, each in the build tree's own wine prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run")
