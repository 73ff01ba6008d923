#include "file_faults.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace zerov::driver::file_faults {
namespace {

struct Entry {
  FileFaults faults;
  FileCalls calls;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<int32_t, Entry> entries;
  std::atomic<int> count{0};
};

// Leaked on purpose: the platform hooks may run during static destruction
// (another object's destructor closing a file) and must still find it.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

void Register(int32_t ref) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.entries[ref] = Entry{};
  registry.count.store(static_cast<int>(registry.entries.size()), std::memory_order_release);
}

void Unregister(int32_t ref) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.entries.erase(ref);
  registry.count.store(static_cast<int>(registry.entries.size()), std::memory_order_release);
}

void SetFaults(int32_t ref, const FileFaults& faults) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.entries.find(ref);
  if (found != registry.entries.end()) found->second.faults = faults;
}

FileCalls CallsOf(int32_t ref) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.entries.find(ref);
  return found != registry.entries.end() ? found->second.calls : FileCalls{};
}

bool AnyRegistered() {
  return TheRegistry().count.load(std::memory_order_acquire) > 0;
}

int64_t Admit(int32_t ref, Operation operation, int64_t asked) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.entries.find(ref);
  if (found == registry.entries.end()) return asked;
  Entry& entry = found->second;
  const int64_t shortened = asked > 0 ? asked - 1 : 0;
  switch (operation) {
    case Operation::kRead:
      return ++entry.calls.reads == entry.faults.shortReadAt ? shortened : asked;
    case Operation::kWrite:
      ++entry.calls.writes;
      if (entry.faults.refuseWrites) return -1;
      return entry.calls.writes == entry.faults.shortWriteAt ? shortened : asked;
    case Operation::kSeek: return ++entry.calls.seeks == entry.faults.failSeekAt ? -1 : asked;
  }
  return asked;
}

}  // namespace zerov::driver::file_faults
