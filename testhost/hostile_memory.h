// The test host's memory policy: the faults of MemoryFaults, relocation
// before every call, and poisoned storage for every block given back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host_memory.h"
#include "test_host.h"

namespace zerov::testhost {

class HostileMemory final : public driver::MemoryPolicy {
 public:
  explicit HostileMemory(const MemoryFaults& faults) : faults_(faults) {}
  ~HostileMemory() override;  // frees the quarantine

  bool RefuseHandle(int serial, int64_t size, int64_t held, int16_t* memError) override;
  bool RefuseBuffer(int serial, int64_t size, int64_t held, int16_t* result) override;
  // With relocation on: frees the storage moved away from at the last call,
  // then moves every block again.
  void BeforeCall(driver::HostMemory& memory) override;
  // Fills the storage with kPoisonByte, poisons it for AddressSanitizer and
  // keeps it until the next relocation, so that a stale inner address reads
  // poison instead of a reused block.
  void Retire(std::unique_ptr<uint8_t[]> storage, int64_t size) override;
  // Fills new storage with kFreshByte.
  void Fresh(uint8_t* storage, int64_t size) override;

 private:
  bool WithinCap(int64_t size, int64_t held) const;
  void ReleaseQuarantine();

  MemoryFaults faults_;
  struct Retired {
    std::unique_ptr<uint8_t[]> storage;
    int64_t size;
  };
  std::vector<Retired> quarantine_;
};

}  // namespace zerov::testhost
