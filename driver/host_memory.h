// The handle and band-buffer store behind one document's host services:
// fault injection, a memory cap, relocation of handle blocks between calls,
// and the accounting of what is still held. Not thread-safe: one document,
// one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "driver.h"

namespace zerov::driver {

class HostMemory {
 public:
  explicit HostMemory(const MemoryFaults& faults);
  ~HostMemory();  // frees every block, held or quarantined
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;

  // Null when this is the injected failure or the cap would be passed. New
  // blocks hold kFreshByte, never zeros, so a module that forgets to clear
  // one is caught. Aborts on a negative size.
  Handle AllocHandle(int32_t size);
  // Aborts on a handle this store never produced or already freed; null is ignored.
  void FreeHandle(Handle handle);
  bool IsLiveHandle(Handle handle) const;

  // 0 and *id set, or the injected failure code with *id = 0.
  int16_t AllocBuffer(int32_t size, int32_t* id);
  // The buffer's fixed address; aborts on an unknown or released id.
  void* LockBuffer(int32_t id);
  // Aborts on an unknown or released id.
  void ReleaseBuffer(int32_t id);

  // Moves every live handle block to a new address. The old bytes are filled
  // with kPoisonByte (and poisoned for AddressSanitizer) and kept unreleased
  // until the next relocation, so a stale inner address reads poison instead
  // of a reused block.
  void Relocate();

  // True when [bytes, bytes + count) lies inside one live block or buffer.
  bool Owns(const void* bytes, size_t count) const;

  std::vector<HeldBlock> Held(Handle exceptA, Handle exceptB) const;
  int64_t peakBytes() const { return peakBytes_; }
  int handleCalls() const { return handleCalls_; }
  int bufferCalls() const { return bufferCalls_; }

  static constexpr uint8_t kFreshByte = 0xCD;
  static constexpr uint8_t kPoisonByte = 0xDD;

 private:
  struct HandleNode {
    void* master = nullptr;  // the inner address; &master is the handle
    int64_t size = 0;
    int serial = 0;
    bool live = true;
    std::unique_ptr<uint8_t[]> storage;
  };
  struct BufferNode {
    int64_t size = 0;
    int serial = 0;
    std::unique_ptr<uint8_t[]> storage;
  };

  bool Admit(int64_t size) const;
  void Retire(std::unique_ptr<uint8_t[]> storage, int64_t size);
  void ReleaseQuarantine();

  MemoryFaults faults_;
  // Freed nodes stay (with a dead inner pointer) so that a second free is
  // recognised, and so a stale handle never aliases a newer one.
  std::vector<std::unique_ptr<HandleNode>> handles_;
  std::unordered_map<Handle, HandleNode*> handleIndex_;
  std::unordered_map<int32_t, BufferNode> buffers_;
  std::vector<int32_t> releasedBuffers_;
  struct Retired {
    std::unique_ptr<uint8_t[]> storage;
    int64_t size;
  };
  std::vector<Retired> quarantine_;
  int32_t nextBufferId_ = 1;
  int handleCalls_ = 0;
  int bufferCalls_ = 0;
  int64_t liveBytes_ = 0;
  int64_t peakBytes_ = 0;
};

}  // namespace zerov::driver
