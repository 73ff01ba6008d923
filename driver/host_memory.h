// The handle and band-buffer store behind one document's host services, the
// accounting of what is still held, and the seam through which a test host
// makes requests fail and blocks move. Not thread-safe: one document, one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "driver.h"

namespace zerov::driver {

class HostMemory;

// What a host may decide about its memory beyond the contract: which
// requests to refuse, and whether blocks move between calls. The shipped
// host has no policy: it grants every request the system has memory for,
// leaves blocks where they are and frees storage as soon as it is given
// back. The test host's policy refuses requests on purpose and moves every
// block before every call.
class MemoryPolicy {
 public:
  virtual ~MemoryPolicy() = default;
  // Whether to refuse the serial-th allocHandle (1-based, refused ones
  // counted) of `size` bytes while `held` bytes of handles and buffers are
  // held; when refused, *memError is what MemError reports after it.
  virtual bool RefuseHandle(int serial, int64_t size, int64_t held, int16_t* memError) = 0;
  // The same for allocBuffer; when refused, *result is what allocBuffer
  // returns with the id 0 (so 0 is a success that hands out no buffer).
  virtual bool RefuseBuffer(int serial, int64_t size, int64_t held, int16_t* result) = 0;
  // Runs before every call of ENTRYPOINT1; may move the store's handle
  // blocks (HostMemory::MoveHandleBlocks), as the contract lets a host do
  // between calls.
  virtual void BeforeCall(HostMemory& memory) = 0;
  // Fills the storage of a new handle block or buffer, `size` bytes, before
  // the module sees it: the test host's fill is never zeros, so that a module
  // relying on memory it never wrote is caught.
  virtual void Fresh(uint8_t* storage, int64_t size) = 0;
  // Takes the storage a block leaves behind (freed, released or moved away
  // from), for instance to keep it poisoned instead of freeing it.
  virtual void Retire(std::unique_ptr<uint8_t[]> storage, int64_t size) = 0;
};

class HostMemory {
 public:
  // `policy` (null: none) must outlive the store.
  explicit HostMemory(MemoryPolicy* policy);
  ~HostMemory();  // frees every block still held
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;

  // Null when the policy refuses, *memError then set to its code (0 after a
  // success). New blocks hold what the policy's Fresh writes, or whatever
  // the system hands out when there is none. Aborts on a negative size.
  Handle AllocHandle(int32_t size, int16_t* memError);
  // Aborts on a handle this store never produced or already freed; null is ignored.
  void FreeHandle(Handle handle);
  bool IsLiveHandle(Handle handle) const;

  // 0 and *id set, or the policy's refusal with *id = 0.
  int16_t AllocBuffer(int32_t size, int32_t* id);
  // The buffer's fixed address; aborts on an unknown or released id.
  void* LockBuffer(int32_t id);
  // Aborts on an unknown or released id.
  void ReleaseBuffer(int32_t id);

  // Lets the policy act before a call of ENTRYPOINT1.
  void BeforeCall();
  // Moves every live handle block to new storage holding the same bytes; the
  // old storage goes to the policy. Band buffers stay: lockBuffer fixes them.
  void MoveHandleBlocks();

  // True when [bytes, bytes + count) lies inside one live block or buffer.
  bool Owns(const void* bytes, size_t count) const;

  std::vector<HeldBlock> Held(Handle exceptA, Handle exceptB) const;
  int64_t peakBytes() const { return peakBytes_; }
  int handleCalls() const { return handleCalls_; }
  int bufferCalls() const { return bufferCalls_; }

 private:
  // Storage for a new block, filled by the policy.
  std::unique_ptr<uint8_t[]> FreshStorage(int64_t size);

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

  void GiveBack(std::unique_ptr<uint8_t[]> storage, int64_t size);
  [[noreturn]] void UnknownBuffer(const char* service, int32_t id) const;

  MemoryPolicy* policy_;
  // Freed nodes stay (with a dead inner pointer) so that a second free is
  // recognised, and so a stale handle never aliases a newer one.
  std::vector<std::unique_ptr<HandleNode>> handles_;
  std::unordered_map<Handle, HandleNode*> handleIndex_;
  std::unordered_map<int32_t, BufferNode> buffers_;
  std::vector<int32_t> releasedBuffers_;
  int32_t nextBufferId_ = 1;
  int handleCalls_ = 0;
  int bufferCalls_ = 0;
  int64_t liveBytes_ = 0;
  int64_t peakBytes_ = 0;
};

}  // namespace zerov::driver
