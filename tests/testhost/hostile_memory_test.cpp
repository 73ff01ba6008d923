// The test host's handle and buffer services: relocation between calls,
// injected failures at exactly the N-th request, the memory cap and MemError.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "host/results.h"
#include "scripted_module.h"
#include "support/support.h"
#include "test_host.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZEROV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested in an #if of its own because a preprocessor without __has_feature cannot
// parse the call, even behind a defined() check on the same line.
#define ZEROV_TEST_ASAN 1
#endif
#endif
#if defined(ZEROV_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace zerov::test {
namespace {

using testhost::Document;
using testhost::DocumentOptions;

DocumentOptions WithMemory(const testhost::MemoryFaults& faults) {
  DocumentOptions options;
  options.memory = faults;
  return options;
}

// True when every byte at `bytes` is the poison the test host leaves in a block
// it moved away from (under AddressSanitizer: the bytes are poisoned).
bool IsPoisoned(const uint8_t* bytes, size_t count) {
#if defined(ZEROV_TEST_ASAN)
  // Reading a poisoned byte would itself stop the test with a report, so the sanitizer is asked
  // about the address instead of loading from it.
  for (size_t i = 0; i < count; ++i) {
    if (!__asan_address_is_poisoned(bytes + i)) return false;
  }
  return true;
#else
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != 0xDD) return false;
  }
  return true;
#endif
}

TEST(HostMemory, RelocationMovesEveryBlockBetweenCallsAndPoisonsTheOldBytes) {
  Document doc(&ScriptedEntry, WithMemory({.relocate = true}));
  // Lives outside the script because the handle must survive from one call to the next. The handle
  // itself stays the same; the pointer it leads to changes, so code has to fetch *kept again in
  // each call.
  Handle kept = nullptr;
  std::vector<void*> seenInside;
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t*, int16_t*) {
    // The block is allocated and filled in the first call only; the later calls find it again
    // through the handle.
    if (kept == nullptr) {
      kept = block->allocHandle(64);
      for (int i = 0; i < 64; ++i) static_cast<uint8_t*>(*kept)[i] = static_cast<uint8_t>(i);
    }
    seenInside.push_back(*kept);
    // The inner address holds still while a call runs, across host services.
    block->cancelCheck();
    EXPECT_EQ(*kept, seenInside.back());
  });
  doc.Call(SEL_READ_PREPARE);
  doc.Call(SEL_READ_PREPARE);
  doc.Call(SEL_READ_PREPARE);
  ASSERT_EQ(seenInside.size(), 3u);
  // Neighbouring calls are compared, not the first with the third, so the host may come back to an
  // address it used earlier.
  EXPECT_NE(seenInside[0], seenInside[1]);
  EXPECT_NE(seenInside[1], seenInside[2]);
  // The bytes are read through the handle after the moves, so this shows that the contents
  // travelled with the block.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<uint8_t*>(*kept)[i], i) << "byte " << i;
  // The block left behind before the last call still reads as poison.
  EXPECT_TRUE(IsPoisoned(static_cast<const uint8_t*>(seenInside[1]), 64));
}

// failAt counts allocations from 1, and 0 means that none fails. With failAllAfter the failure
// lasts: failAt 3 refuses allocations 3, 4, 5 and 6, where without it just the third would be
// refused.
struct AllocationFaultCase {
  int failAt;
  bool failAllAfter;
  std::vector<bool> expectNull;  // for allocations 1..6
};

class AllocationFaults : public ::testing::TestWithParam<AllocationFaultCase> {};

TEST_P(AllocationFaults, FireAtTheNthAllocationOnlyAndMemErrorFollows) {
  const AllocationFaultCase& c = GetParam();
  Document doc(&ScriptedEntry,
               WithMemory({.failAllocationAt = c.failAt, .failAllAfter = c.failAllAfter}));
  std::vector<bool> gotNull;
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t*, int16_t*) {
    std::vector<Handle> live;
    for (size_t i = 0; i < c.expectNull.size(); ++i) {
      Handle handle = block->allocHandle(8);
      gotNull.push_back(handle == nullptr);
      // Each allocation sets MemError anew, a success included: with failAt 4 it reads
      // ERR_NO_MEMORY after the fourth and RESULT_OK again after the fifth.
      EXPECT_EQ(MemError(), handle == nullptr ? ERR_NO_MEMORY : RESULT_OK)
          << "allocation " << i + 1;
      if (handle != nullptr) live.push_back(handle);
      // A free does not reset what the last allocation recorded.
      const int16_t before = MemError();
      // Frees the newest live handle after allocations 2, 4 and 6. With failAt 4, handle 3 is
      // freed right after the failure and MemError must still report it. With failAt 3 and
      // failAllAfter, nothing is left to free by the sixth, hence the check for empty.
      if (!live.empty() && i % 2 == 1) {
        block->freeHandle(live.back());
        live.pop_back();
      }
      EXPECT_EQ(MemError(), before);
    }
    // Whatever the loop kept must go back here, or Held would not be empty after the call.
    for (Handle handle : live) block->freeHandle(handle);
  });
  doc.Call(SEL_READ_PREPARE);
  // Comparing whole vectors also catches a script that never ran or stopped early, since the
  // lengths would differ.
  EXPECT_EQ(gotNull, c.expectNull);
  // Refused requests count too, and frees take nothing off, so the count is 6 in each case.
  EXPECT_EQ(doc.allocationCount(), static_cast<int>(c.expectNull.size()));
  EXPECT_TRUE(doc.Held().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, AllocationFaults,
    ::testing::Values(AllocationFaultCase{0, false, {false, false, false, false, false, false}},
                      AllocationFaultCase{1, false, {true, false, false, false, false, false}},
                      AllocationFaultCase{4, false, {false, false, false, true, false, false}},
                      AllocationFaultCase{6, false, {false, false, false, false, false, true}},
                      AllocationFaultCase{3, true, {false, false, true, true, true, true}}));

TEST(HostMemory, CapRefusesWhatWouldPassItAndAdmitsAgainAfterAFree) {
  // Handles and buffers draw on the same 100 bytes. With 60 taken, another 60 would make 120 and a
  // buffer of 41 would make 101, so both are refused; 40 lands exactly on 100 and is admitted.
  Document doc(&ScriptedEntry, WithMemory({.memoryCap = 100}));
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t*, int16_t*) {
    Handle first = block->allocHandle(60);
    // An ASSERT in here returns from the script, not from the test, so the checks after Call still
    // run.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(block->allocHandle(60), nullptr);
    EXPECT_EQ(MemError(), ERR_NO_MEMORY);
    // Starts at a value other than 0, so the 0 expected after the refusal must have been written
    // by allocBuffer.
    int32_t id = 77;
    EXPECT_EQ(block->bufferServices->allocBuffer(41, &id), ERR_NO_MEMORY);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(block->bufferServices->allocBuffer(40, &id), RESULT_OK);
    EXPECT_NE(id, 0);
    // Leaves the 40 of the buffer in use, which makes room for 60 again.
    block->freeHandle(first);
    Handle second = block->allocHandle(60);
    EXPECT_NE(second, nullptr);
    block->freeHandle(second);
    block->bufferServices->releaseBuffer(id);
  });
  doc.Call(SEL_READ_PREPARE);
  // The refused requests do not enter the peak; it reaches the cap and never passes it.
  EXPECT_EQ(doc.peakBytes(), 100);
}

// failAt is the 1-based buffer request that fails, 0 for none, and code is the result that request
// must return.
struct BufferFaultCase {
  int failAt;
  int16_t code;
};

class BufferFaults : public ::testing::TestWithParam<BufferFaultCase> {};

TEST_P(BufferFaults, FireAtTheNthBufferOnly) {
  const BufferFaultCase& c = GetParam();
  Document doc(&ScriptedEntry, WithMemory({.failBufferAt = c.failAt, .bufferFailCode = c.code}));
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t*, int16_t*) {
    BufferServices* services = block->bufferServices;
    std::vector<std::pair<int32_t, int>> ids;  // id, the n it was filled with
    for (int n = 1; n <= 4; ++n) {
      int32_t id = -5;
      const int16_t result = services->allocBuffer(100, &id);
      if (n == c.failAt) {
        EXPECT_EQ(result, c.code) << "buffer " << n;
        EXPECT_EQ(id, 0);
        // The failed request uses up its n, so the next one is expected to succeed.
        continue;
      }
      ASSERT_EQ(result, RESULT_OK) << "buffer " << n;
      ASSERT_NE(id, 0);
      for (const auto& other : ids) EXPECT_NE(other.first, id);
      ids.push_back({id, n});
      auto* bytes = static_cast<uint8_t*>(services->lockBuffer(id, 1));
      ASSERT_NE(bytes, nullptr);
      // Each buffer is filled with its own n and checked once all of them exist, so two buffers
      // sharing memory would show the later number in both.
      std::memset(bytes, n, 100);
    }
    EXPECT_EQ(ids.size(), c.failAt > 0 ? 3u : 4u);
    for (const auto& [id, n] : ids) {
      // Buffers are distinct memory: each kept what was written into it.
      const auto* bytes = static_cast<const uint8_t*>(services->lockBuffer(id, 1));
      EXPECT_EQ(bytes[0], n);
      EXPECT_EQ(bytes[99], n);
      services->releaseBuffer(id);
    }
  });
  doc.Call(SEL_READ_PREPARE);
  // Counts the failed request as well, so it is 4 even where three buffers were made.
  EXPECT_EQ(doc.bufferAllocationCount(), 4);
  EXPECT_TRUE(doc.Held().empty());
}

// Two different codes are used, so a host that returned one fixed error would not pass. In the
// case with failAt 0 the code is never returned.
INSTANTIATE_TEST_SUITE_P(Table, BufferFaults,
                         ::testing::Values(BufferFaultCase{0, -108}, BufferFaultCase{1, -108},
                                           BufferFaultCase{3, -34}, BufferFaultCase{4, -108}));

TEST(HostMemory, LockedBuffersDoNotMoveWhenHandlesDo) {
  Document doc(&ScriptedEntry, WithMemory({.relocate = true}));
  int32_t id = 0;
  std::vector<void*> addresses;
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t*, int16_t*) {
    // An id of 0 stands for no buffer yet, so the allocation happens in the first call and the
    // second locks the same buffer again.
    if (id == 0) {
      ASSERT_EQ(block->bufferServices->allocBuffer(10, &id), RESULT_OK);
    }
    addresses.push_back(block->bufferServices->lockBuffer(id, 1));
  });
  doc.Call(SEL_READ_PREPARE);
  doc.Call(SEL_READ_PREPARE);
  EXPECT_EQ(addresses[0], addresses[1]);
}

TEST(HostMemory, BufferIdZeroMeansNoBuffer) {
  Document doc(&ScriptedEntry, WithMemory({.bufferIdZero = true}));
  ScriptGuard guard([&](int16_t, HostBlock* block, intptr_t*, int16_t*) {
    int32_t id = 9;
    // The request reports success and still hands out id 0, so a caller has to check the id as
    // well as the result. Nothing is held afterwards, so there is nothing to release.
    EXPECT_EQ(block->bufferServices->allocBuffer(10, &id), RESULT_OK);
    EXPECT_EQ(id, 0);
  });
  doc.Call(SEL_READ_PREPARE);
  EXPECT_TRUE(doc.Held().empty());
}

}  // namespace
}  // namespace zerov::test
