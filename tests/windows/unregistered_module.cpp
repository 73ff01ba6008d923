// A module with the right entry point and none of the registration records:
// a host must refuse it before calling it. Should it be called anyway, every
// selector fails.
#include <cstdint>

#if defined(_WIN32)
#define ZV_TEST_EXPORT extern "C" __declspec(dllexport)
#else
#define ZV_TEST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ZV_TEST_EXPORT void ENTRYPOINT1(int16_t, void*, intptr_t*, int16_t* result) { *result = -30500; }
