#include "host_memory.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "contract.h"
#include "entry/results.h"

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

namespace zerov::driver {
namespace {

// What a freed handle's inner pointer becomes: an address no process maps,
// so going through a freed handle faults at once.
void* DeadAddress() {
  return reinterpret_cast<void*>(
      static_cast<uintptr_t>(UINTPTR_MAX == 0xFFFFFFFFu ? 0xDEADBEEFu : 0xDEAD0000DEAD0000u));
}

std::unique_ptr<uint8_t[]> NewStorage(int64_t size, uint8_t fill) {
  const size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
  std::unique_ptr<uint8_t[]> storage(new uint8_t[bytes]);
  std::memset(storage.get(), fill, bytes);
  return storage;
}

void PoisonForSanitizer(const uint8_t* bytes, int64_t size) {
#if defined(ZEROV_ASAN)
  ASAN_POISON_MEMORY_REGION(bytes, static_cast<size_t>(size > 0 ? size : 1));
#else
  (void)bytes;
  (void)size;
#endif
}

void UnpoisonForSanitizer(const uint8_t* bytes, int64_t size) {
#if defined(ZEROV_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(bytes, static_cast<size_t>(size > 0 ? size : 1));
#else
  (void)bytes;
  (void)size;
#endif
}

}  // namespace

HostMemory::HostMemory(const MemoryFaults& faults) : faults_(faults) {}

HostMemory::~HostMemory() {
  ReleaseQuarantine();
}

bool HostMemory::Admit(int64_t size) const {
  return faults_.memoryCap <= 0 || liveBytes_ + size <= faults_.memoryCap;
}

void HostMemory::Retire(std::unique_ptr<uint8_t[]> storage, int64_t size) {
  std::memset(storage.get(), kPoisonByte, static_cast<size_t>(size > 0 ? size : 1));
  PoisonForSanitizer(storage.get(), size);
  quarantine_.push_back({std::move(storage), size});
}

void HostMemory::ReleaseQuarantine() {
  for (Retired& retired : quarantine_) UnpoisonForSanitizer(retired.storage.get(), retired.size);
  quarantine_.clear();
}

Handle HostMemory::AllocHandle(int32_t size) {
  if (size < 0) ContractViolation("allocHandle of a negative size (%" PRId32 ")", size);
  const int serial = ++handleCalls_;
  const bool injected =
      faults_.failAllocationAt > 0 && (serial == faults_.failAllocationAt ||
                                       (faults_.failAllAfter && serial > faults_.failAllocationAt));
  if (injected || !Admit(size)) return nullptr;
  auto node = std::make_unique<HandleNode>();
  node->size = size;
  node->serial = serial;
  node->storage = NewStorage(size, kFreshByte);
  node->master = node->storage.get();
  Handle handle = &node->master;
  handleIndex_[handle] = node.get();
  handles_.push_back(std::move(node));
  liveBytes_ += size;
  peakBytes_ = std::max(peakBytes_, liveBytes_);
  return handle;
}

void HostMemory::FreeHandle(Handle handle) {
  if (handle == nullptr) return;
  auto found = handleIndex_.find(handle);
  if (found == handleIndex_.end()) {
    ContractViolation("freeHandle of %p, a handle this host never handed out",
                      static_cast<void*>(handle));
  }
  HandleNode* node = found->second;
  if (!node->live) {
    ContractViolation("freeHandle of %p (allocation #%d, %" PRId64 " bytes), already freed",
                      static_cast<void*>(handle), node->serial, node->size);
  }
  node->live = false;
  node->master = DeadAddress();
  liveBytes_ -= node->size;
  Retire(std::move(node->storage), node->size);
}

bool HostMemory::IsLiveHandle(Handle handle) const {
  auto found = handleIndex_.find(handle);
  return found != handleIndex_.end() && found->second->live;
}

int16_t HostMemory::AllocBuffer(int32_t size, int32_t* id) {
  if (size < 0) ContractViolation("allocBuffer of a negative size (%" PRId32 ")", size);
  if (id == nullptr) ContractViolation("allocBuffer with a null id pointer");
  const int serial = ++bufferCalls_;
  *id = 0;
  if (serial == faults_.failBufferAt) return faults_.bufferFailCode;
  if (!Admit(size)) return ERR_NO_MEMORY;  // the cap behaves like an exhausted host heap
  if (faults_.bufferIdZero) return 0;
  const int32_t newId = nextBufferId_++;
  BufferNode& node = buffers_[newId];
  node.size = size;
  node.serial = serial;
  node.storage = NewStorage(size, kFreshByte);
  liveBytes_ += size;
  peakBytes_ = std::max(peakBytes_, liveBytes_);
  *id = newId;
  return 0;
}

void* HostMemory::LockBuffer(int32_t id) {
  auto found = buffers_.find(id);
  if (found == buffers_.end()) {
    const bool released =
        std::find(releasedBuffers_.begin(), releasedBuffers_.end(), id) != releasedBuffers_.end();
    ContractViolation("lockBuffer of buffer id %" PRId32 ", %s", id,
                      released ? "already released" : "an id this host never handed out");
  }
  return found->second.storage.get();
}

void HostMemory::ReleaseBuffer(int32_t id) {
  auto found = buffers_.find(id);
  if (found == buffers_.end()) {
    const bool released =
        std::find(releasedBuffers_.begin(), releasedBuffers_.end(), id) != releasedBuffers_.end();
    ContractViolation("releaseBuffer of buffer id %" PRId32 ", %s", id,
                      released ? "already released" : "an id this host never handed out");
  }
  liveBytes_ -= found->second.size;
  Retire(std::move(found->second.storage), found->second.size);
  buffers_.erase(found);
  releasedBuffers_.push_back(id);
}

void HostMemory::Relocate() {
  ReleaseQuarantine();
  for (auto& node : handles_) {
    if (!node->live) continue;
    std::unique_ptr<uint8_t[]> moved = NewStorage(node->size, kFreshByte);
    std::memcpy(moved.get(), node->storage.get(), static_cast<size_t>(node->size));
    Retire(std::move(node->storage), node->size);
    node->storage = std::move(moved);
    node->master = node->storage.get();
  }
}

bool HostMemory::Owns(const void* bytes, size_t count) const {
  const auto* first = static_cast<const uint8_t*>(bytes);
  auto inside = [&](const uint8_t* start, int64_t size) {
    return first >= start && count <= static_cast<size_t>(size) &&
           static_cast<size_t>(first - start) <= static_cast<size_t>(size) - count;
  };
  for (const auto& node : handles_) {
    if (node->live && inside(node->storage.get(), node->size)) return true;
  }
  for (const auto& entry : buffers_) {
    if (inside(entry.second.storage.get(), entry.second.size)) return true;
  }
  return false;
}

std::vector<HeldBlock> HostMemory::Held(Handle exceptA, Handle exceptB) const {
  std::vector<HeldBlock> held;
  for (const auto& node : handles_) {
    Handle handle = &node->master;
    if (node->live && handle != exceptA && handle != exceptB) {
      held.push_back({HeldBlock::Kind::kHandle, node->size, node->serial});
    }
  }
  std::vector<HeldBlock> heldBuffers;
  for (const auto& entry : buffers_) {
    heldBuffers.push_back({HeldBlock::Kind::kBuffer, entry.second.size, entry.second.serial});
  }
  std::sort(heldBuffers.begin(), heldBuffers.end(),
            [](const HeldBlock& a, const HeldBlock& b) { return a.serial < b.serial; });
  held.insert(held.end(), heldBuffers.begin(), heldBuffers.end());
  return held;
}

}  // namespace zerov::driver
