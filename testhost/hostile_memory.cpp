/*
 * Decides which allocation requests a test document refuses and holds on to storage given back,
 * filled with a poison byte. The refusal methods return true when the request ends there, with the
 * outcome in their out parameter. Retired blocks gather in one quarantine, which empties before
 * the next relocation or on destruction.
 */
#include "hostile_memory.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define ZEROV_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEROV_ASAN 1
#endif
#endif
#if defined(ZEROV_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace zerov::testhost {
namespace {

// An empty block counts as one byte, so storage passed in must hold at least one.
size_t StorageBytes(int64_t size) { return static_cast<size_t>(size > 0 ? size : 1); }

void PoisonForSanitizer(const uint8_t* bytes, int64_t size) {
#if defined(ZEROV_ASAN)
  ASAN_POISON_MEMORY_REGION(bytes, StorageBytes(size));
#else
  (void)bytes;
  (void)size;
#endif
}

void UnpoisonForSanitizer(const uint8_t* bytes, int64_t size) {
#if defined(ZEROV_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(bytes, StorageBytes(size));
#else
  (void)bytes;
  (void)size;
#endif
}

}  // namespace

HostileMemory::~HostileMemory() { ReleaseQuarantine(); }

// The cap is inclusive: with a cap of 100 and 60 held, 40 more fit and 41 do not.
bool HostileMemory::WithinCap(int64_t size, int64_t held) const {
  return faults_.memoryCap <= 0 || held + size <= faults_.memoryCap;
}

bool HostileMemory::RefuseHandle(int serial, int64_t size, int64_t held, int16_t* memError) {
  const int failAt = faults_.failAllocationAt;
  // With failAt 3, only request 3 fails; failAllAfter extends that to 4, 5 and so on.
  const bool injected =
      failAt > 0 && (serial == failAt || (faults_.failAllAfter && serial > failAt));
  if (!injected && WithinCap(size, held)) return false;
  *memError = faults_.memErrorCode;
  return true;
}

bool HostileMemory::RefuseBuffer(int serial, int64_t size, int64_t held, int16_t* result) {
  // The injected failure wins over the cap, and the cap over the zero id, which is reported as a
  // success.
  if (serial == faults_.failBufferAt) {
    *result = faults_.bufferFailCode;
  } else if (!WithinCap(size, held)) {
    *result = ERR_NO_MEMORY;  // the cap behaves like an exhausted host heap
  } else if (faults_.bufferIdZero) {
    *result = RESULT_OK;
  } else {
    return false;
  }
  return true;
}

void HostileMemory::BeforeCall(driver::HostMemory& memory) {
  if (!faults_.relocate) return;
  // Must come before the move, or the blocks just retired by it would lose their quarantine at
  // once.
  ReleaseQuarantine();
  memory.MoveHandleBlocks();
}

void HostileMemory::Fresh(uint8_t* storage, int64_t size) {
  std::memset(storage, kFreshByte, StorageBytes(size));
}

void HostileMemory::Retire(std::unique_ptr<uint8_t[]> storage, int64_t size) {
  // The fill comes first, since AddressSanitizer would report a write to poisoned bytes.
  std::memset(storage.get(), kPoisonByte, StorageBytes(size));
  PoisonForSanitizer(storage.get(), size);
  quarantine_.push_back({std::move(storage), size});
}

void HostileMemory::ReleaseQuarantine() {
  // Lifts the poisoning while the storage is still owned, before the allocator gets it back.
  for (Retired& retired : quarantine_) UnpoisonForSanitizer(retired.storage.get(), retired.size);
  quarantine_.clear();
}

}  // namespace zerov::testhost
