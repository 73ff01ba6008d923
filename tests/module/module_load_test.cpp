// ZEROV.ZKI loaded as the host loads it: LoadLibrary runs its DllEntry and
// binds its imports (PLUGIN.dll beside it), ENTRYPOINT1 is found by name and
// by ordinal 1, and calls through that pointer reach dispatch.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/results.h"
#include "host/host.h"

namespace {

using zerov::Handle;
using zerov::HostBlock;
using EntryPoint = void(ZV_CDECL*)(int16_t selector, HostBlock* block, intptr_t* dataSlot,
                                   int16_t* result);

std::vector<Handle>& Handles() {
  static std::vector<Handle> handles;
  return handles;
}

Handle ZV_CDECL AllocHandle(int32_t size) {
  Handle handle = static_cast<Handle>(std::malloc(sizeof(void*)));
  *handle = std::calloc(1, static_cast<size_t>(size));
  Handles().push_back(handle);
  return handle;
}

void ZV_CDECL FreeHandle(Handle handle) {
  std::free(*handle);
  *handle = nullptr;
}

class LoadedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(ZEROV_MODULE_PATH);
    ASSERT_NE(module_, nullptr) << "LoadLibrary(" << ZEROV_MODULE_PATH
                                << ") failed, error " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) {
      EXPECT_TRUE(FreeLibrary(module_)) << GetLastError();
    }
    for (Handle handle : Handles()) {
      std::free(*handle);
      std::free(handle);
    }
    Handles().clear();
  }
  HMODULE module_ = nullptr;
};

TEST_F(LoadedModuleTest, EntryPoint1IsExportedByNameAndAsOrdinal1) {
  FARPROC byName = GetProcAddress(module_, "ENTRYPOINT1");
  FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(1));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byOrdinal, byName);
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(2)), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "DllEntry"), nullptr);
}

// Calls that reach dispatch without touching a file; the first allocates the
// state block through the host. A module that took its arguments in another
// convention than the caller's would misread them or unbalance the caller's
// stack over the run of calls.
TEST_F(LoadedModuleTest, SelectorsDispatchThroughTheLoadedEntryPoint) {
  // Through void(*)(), the one function type any other converts to without a warning.
  auto entry = reinterpret_cast<EntryPoint>(
      reinterpret_cast<void (*)()>(GetProcAddress(module_, MAKEINTRESOURCEA(1))));
  ASSERT_NE(entry, nullptr);
  HostBlock block;
  std::memset(&block, 0, sizeof block);
  block.allocHandle = AllocHandle;
  block.freeHandle = FreeHandle;
  intptr_t slot = 0;

  struct Case {
    int16_t selector;
    int16_t expected;
  };
  const Case kCases[] = {
      {17, zerov::ERR_UNSUPPORTED},       // first call: creates the state block
      {-1, zerov::ERR_UNSUPPORTED},
      {zerov::SEL_OPTIONS_CONTINUE, zerov::RESULT_OK},
      {zerov::SEL_ESTIMATE_END, zerov::RESULT_OK},
      {32767, zerov::ERR_UNSUPPORTED},
  };
  for (const Case& c : kCases) {
    int16_t result = 12345;
    entry(c.selector, &block, &slot, &result);
    EXPECT_EQ(result, c.expected) << "selector " << c.selector;
  }
  ASSERT_EQ(Handles().size(), 1u) << "the state block is allocated once and kept";
  EXPECT_EQ(slot, reinterpret_cast<intptr_t>(Handles()[0]));
}

}  // namespace
