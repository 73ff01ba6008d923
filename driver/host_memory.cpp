/*
 * Hands out two kinds of memory and tracks what is still held: handle blocks, reached through a
 * double pointer and free to move, and buffers, reached by id and fixed in place. Both requests
 * take one path: count the call, let the policy refuse it, get storage the policy may fill, then
 * add the size to a byte total the two kinds share. Giving back subtracts the size and passes the
 * storage to the policy. Freed handles and released ids stay on record, so that a second release
 * is told apart from a value never handed out.
 */
#include "host_memory.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "contract.h"

namespace zerov::driver {
namespace {

// What a freed handle's inner pointer becomes: an address no process maps,
// so going through a freed handle faults at once.
void* DeadAddress() {
  return reinterpret_cast<void*>(
      static_cast<uintptr_t>(UINTPTR_MAX == 0xFFFFFFFFu ? 0xDEADBEEFu : 0xDEAD0000DEAD0000u));
}

// Left as the system hands it out: filling it is the policy's (Fresh).
std::unique_ptr<uint8_t[]> NewStorage(int64_t size) {
  // A size of 0 still gets one byte, so an empty block has real storage behind its address; the
  // recorded size stays 0.
  const size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
  // Plain new leaves the bytes unset, where make_unique would zero them and hide reads of
  // unwritten memory.
  return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);
}

}  // namespace

std::unique_ptr<uint8_t[]> HostMemory::FreshStorage(int64_t size) {
  std::unique_ptr<uint8_t[]> storage = NewStorage(size);
  if (policy_ != nullptr) policy_->Fresh(storage.get(), size);
  return storage;
}

HostMemory::HostMemory(MemoryPolicy* policy) : policy_(policy) {}

HostMemory::~HostMemory() = default;

// Takes ownership, so the caller's pointer is empty afterwards. Without a policy the storage is
// freed when the parameter goes out of scope.
void HostMemory::GiveBack(std::unique_ptr<uint8_t[]> storage, int64_t size) {
  if (policy_ != nullptr) policy_->Retire(std::move(storage), size);
}

Handle HostMemory::AllocHandle(int32_t size, int16_t* memError) {
  if (size < 0) ContractViolation("allocHandle of a negative size (%" PRId32 ")", size);
  // Counted before the policy is asked, so a refused request uses up a serial too.
  const int serial = ++handleCalls_;
  *memError = RESULT_OK;
  if (policy_ != nullptr && policy_->RefuseHandle(serial, size, liveBytes_, memError)) {
    return nullptr;
  }
  auto node = std::make_unique<HandleNode>();
  node->size = size;
  node->serial = serial;
  node->storage = FreshStorage(size);
  node->master = node->storage.get();
  // The handle is the address of a field inside the node. Each node is its own heap object, so
  // growth of handles_ moves only the owning pointers and the handle stays valid.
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
  // The node outlives the free, so its address cannot come back as a new handle and a second free
  // lands here.
  if (!node->live) {
    ContractViolation("freeHandle of %p (allocation #%d, %" PRId64 " bytes), already freed",
                      static_cast<void*>(handle), node->serial, node->size);
  }
  node->live = false;
  node->master = DeadAddress();
  liveBytes_ -= node->size;
  GiveBack(std::move(node->storage), node->size);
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
  int16_t refusal = RESULT_OK;
  if (policy_ != nullptr && policy_->RefuseBuffer(serial, size, liveBytes_, &refusal)) {
    return refusal;
  }
  // Only granted buffers take an id, while serials count refusals too: if the second of three
  // calls is refused, the serials are 1, 2, 3 and the ids 1 and 2. Ids start at 1 because 0 means
  // no buffer.
  const int32_t newId = nextBufferId_++;
  BufferNode& node = buffers_[newId];
  node.size = size;
  node.serial = serial;
  node.storage = FreshStorage(size);
  liveBytes_ += size;
  peakBytes_ = std::max(peakBytes_, liveBytes_);
  *id = newId;
  return RESULT_OK;
}

void HostMemory::UnknownBuffer(const char* service, int32_t id) const {
  // A linear search is enough, as it runs only on the way to a violation.
  const bool released =
      std::find(releasedBuffers_.begin(), releasedBuffers_.end(), id) != releasedBuffers_.end();
  ContractViolation("%s of buffer id %" PRId32 ", %s", service, id,
                    released ? "already released" : "an id this host never handed out");
}

void* HostMemory::LockBuffer(int32_t id) {
  auto found = buffers_.find(id);
  if (found == buffers_.end()) UnknownBuffer("lockBuffer", id);
  return found->second.storage.get();
}

void HostMemory::ReleaseBuffer(int32_t id) {
  auto found = buffers_.find(id);
  if (found == buffers_.end()) UnknownBuffer("releaseBuffer", id);
  liveBytes_ -= found->second.size;
  // Storage and size are taken from the entry before erase invalidates the iterator.
  GiveBack(std::move(found->second.storage), found->second.size);
  buffers_.erase(found);
  releasedBuffers_.push_back(id);
}

void HostMemory::BeforeCall() {
  if (policy_ != nullptr) policy_->BeforeCall(*this);
}

void HostMemory::MoveHandleBlocks() {
  for (auto& node : handles_) {
    if (!node->live) continue;
    // NewStorage rather than FreshStorage, since the copy overwrites the whole block. It is
    // allocated while the old storage is still held, so the address really changes.
    std::unique_ptr<uint8_t[]> moved = NewStorage(node->size);
    std::memcpy(moved.get(), node->storage.get(), static_cast<size_t>(node->size));
    GiveBack(std::move(node->storage), node->size);
    node->storage = std::move(moved);
    // The handle keeps its value and now leads to the new bytes; an inner address read before the
    // move is stale.
    node->master = node->storage.get();
  }
}

bool HostMemory::Owns(const void* bytes, size_t count) const {
  const auto* first = static_cast<const uint8_t*>(bytes);
  auto inside = [&](const uint8_t* start, int64_t size) {
    // Written as a subtraction so that no sum can overflow. In a 10-byte block, 4 bytes from
    // offset 6 fit (6 <= 10 - 4), but 5 do not (6 > 5). The count test comes first to keep the
    // subtraction from wrapping.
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
  // Handles are already in allocation order, but the buffer map has no order, so buffers are
  // sorted by serial to keep the report stable.
  std::sort(heldBuffers.begin(), heldBuffers.end(),
            [](const HeldBlock& a, const HeldBlock& b) { return a.serial < b.serial; });
  held.insert(held.end(), heldBuffers.begin(), heldBuffers.end());
  return held;
}

}  // namespace zerov::driver
