// The handle and buffer services of the host: blocks that stay where they
// are, new blocks that never hold zeros, the accounting of blocks still
// held, and the contract violations that stop the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "driver.h"
#include "host/results.h"
#include "scripted_module.h"
#include "test_host.h"

namespace zerov::test {
namespace {

using driver::Document;
using driver::HeldBlock;

TEST(HostMemory, WithoutRelocationBlocksStayPut) {
  Document doc(&ScriptedEntry);
  Handle kept = nullptr;
  std::vector<void*> seen;
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t*, int16_t*) {
    if (kept == nullptr) kept = block->allocHandle(16);
    seen.push_back(*kept);
  });
  doc.Call(SEL_READ_PREPARE);
  doc.Call(SEL_READ_PREPARE);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(HostMemory, TheTestHostsNewBlocksAndBuffersAreNotZeroFilled) {
  // A module that relies on zeros it never wrote must be caught; the shipped
  // host leaves new storage as the system hands it out.
  testhost::Document doc(&ScriptedEntry);
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t*, int16_t*) {
    const auto allFresh = [](const void* storage, size_t size) {
      const auto* bytes = static_cast<const uint8_t*>(storage);
      return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == testhost::kFreshByte; });
    };
    Handle handle = block->allocHandle(32);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(allFresh(*handle, 32));
    block->freeHandle(handle);
    int32_t id = 0;
    ASSERT_EQ(block->bufferServices->allocBuffer(4096, &id), 0);
    EXPECT_TRUE(allFresh(block->bufferServices->lockBuffer(id, 0), 4096));
    block->bufferServices->releaseBuffer(id);
  });
  doc.Call(SEL_READ_PREPARE);
}

TEST(HostMemory, AccountingReportsLeakedBlocksButNotTheHostsOwn) {
  Document doc(&ScriptedEntry);
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t* slot, int16_t*) {
    *slot = reinterpret_cast<intptr_t>(block->allocHandle(40));  // the state block: the host's
    block->docInfoHandle = block->allocHandle(36);               // the info block: the host's
    Handle leaked = block->allocHandle(123);                     // #3, never freed
    block->freeHandle(block->allocHandle(5));                    // #4, freed
    (void)leaked;
    int32_t id = 0;
    block->bufferServices->allocBuffer(200, &id);  // buffer #1, freed
    block->bufferServices->releaseBuffer(id);
    block->bufferServices->allocBuffer(300, &id);  // buffer #2, never released
  });
  doc.Call(SEL_READ_PREPARE);
  const std::vector<HeldBlock> held = doc.Held();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].kind, HeldBlock::Kind::kHandle);
  EXPECT_EQ(held[0].size, 123);
  EXPECT_EQ(held[0].serial, 3);
  EXPECT_EQ(held[1].kind, HeldBlock::Kind::kBuffer);
  EXPECT_EQ(held[1].size, 300);
  EXPECT_EQ(held[1].serial, 2);
  // Dropping the info block frees it; it was never counted as held.
  doc.DropDocInfo();
  EXPECT_EQ(doc.block().docInfoHandle, nullptr);
  EXPECT_EQ(doc.Held().size(), 2u);
}

// Contract violations the driver refuses to paper over.
using HostMemoryDeathTest = ::testing::Test;

void RunOnce(const ScriptFn& script) {
  Document doc(&ScriptedEntry);
  ScriptGuard guard(script);
  doc.Call(SEL_READ_PREPARE);
}

TEST(HostMemoryDeathTest, StrictAboutWhatACarelessHostWouldLetPass) {
  struct Case {
    const char* what;
    ScriptFn script;
    const char* message;
  };
  const Case cases[] = {
      {"double free",
       [](int16_t, HostBlock* b, intptr_t*, int16_t*) {
         Handle h = b->allocHandle(4);
         b->freeHandle(h);
         b->freeHandle(h);
       },
       "already freed"},
      {"foreign handle",
       [](int16_t, HostBlock* b, intptr_t*, int16_t*) {
         static void* outside = nullptr;
         b->freeHandle(&outside);
       },
       "never handed out"},
      {"unknown buffer lock",
       [](int16_t, HostBlock* b, intptr_t*, int16_t*) { b->bufferServices->lockBuffer(42, 1); },
       "lockBuffer of buffer id 42"},
      {"double buffer release",
       [](int16_t, HostBlock* b, intptr_t*, int16_t*) {
         int32_t id = 0;
         b->bufferServices->allocBuffer(8, &id);
         b->bufferServices->releaseBuffer(id);
         b->bufferServices->releaseBuffer(id);
       },
       "already released"},
      {"reserved byte written",
       [](int16_t, HostBlock* b, intptr_t*, int16_t*) { b->reserved398[3] = 0; },
       "reserved byte 0x"},
      {"in-field written", [](int16_t, HostBlock* b, intptr_t*, int16_t*) { b->fileRef = 1234; },
       "fileRef"},
      {"state block freed",
       [](int16_t, HostBlock* b, intptr_t* slot, int16_t*) {
         Handle h = b->allocHandle(4);
         *slot = reinterpret_cast<intptr_t>(h);
         b->freeHandle(h);
       },
       "data slot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(RunOnce(c.script), c.message);
  }
}

TEST(HostMemoryDeathTest, ServicesOutsideACallAbort) {
  Document doc(&ScriptedEntry);
  EXPECT_DEATH(doc.block().allocHandle(4), "outside a call");
}

}  // namespace
}  // namespace zerov::test
