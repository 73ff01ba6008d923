/*
 * Keeps one record per registered reference in a process-wide map, and has Admit count each
 * operation and rule on it. The setters plant the faults and the abort flag that Admit consults;
 * the getters return copies of what was recorded. One mutex guards the records. Setters on an
 * unregistered reference do nothing, and getters then answer zero or false.
 */
#include "file_faults.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace zerov::driver::file_faults {
namespace {

struct Entry {
  FileFaults faults;
  FileCalls calls;
  // Not owned: Admit reads through it, so it must stay alive until it is replaced or the reference
  // is unregistered.
  const std::atomic<bool>* abort = nullptr;
  // Stays true after the flag turns false again; only a new registration resets it.
  bool aborted = false;
  int64_t lastFailure = 0;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<int32_t, Entry> entries;
  // Mirrors entries.size() and is stored under the mutex, so AnyRegistered can read it without
  // locking.
  std::atomic<int> count{0};
};

// Leaked on purpose: the platform hooks may run during static destruction
// (another object's destructor closing a file) and must still find it.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// `use` applied to the entry of `ref` under the lock, or `absent` when the
// reference is not registered.
template <typename Result, typename Use>
Result WithEntry(int32_t ref, Result absent, Use use) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.entries.find(ref);
  return found != registry.entries.end() ? use(found->second) : absent;
}

}  // namespace

void Register(int32_t ref) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  // Overwrites an entry left under a reused number, so old counts, faults and flag do not carry
  // over.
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
  WithEntry(ref, false, [&](Entry& entry) {
    entry.faults = faults;
    return true;
  });
}

FileCalls CallsOf(int32_t ref) {
  return WithEntry(ref, FileCalls{}, [](Entry& entry) { return entry.calls; });
}

void SetAbortFlag(int32_t ref, const std::atomic<bool>* flag) {
  WithEntry(ref, false, [&](Entry& entry) {
    entry.abort = flag;
    return true;
  });
}

bool Aborted(int32_t ref) {
  return WithEntry(ref, false, [](Entry& entry) { return entry.aborted; });
}

void NoteSystemFailure(int32_t ref, int64_t code) {
  WithEntry(ref, false, [&](Entry& entry) {
    entry.lastFailure = code;
    return true;
  });
}

int64_t LastSystemFailure(int32_t ref) {
  return WithEntry(ref, int64_t{0}, [](Entry& entry) { return entry.lastFailure; });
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
  // Tested before counting, so aborted operations do not shift the numbering the faults rely on.
  if (entry.abort != nullptr && entry.abort->load(std::memory_order_relaxed)) {
    entry.aborted = true;
    return -1;
  }
  // 10 bytes become 9; 0 stays 0, because -1 would mean refusal.
  const int64_t shortened = asked > 0 ? asked - 1 : 0;
  switch (operation) {
    case Operation::kRead:
      // Incremented before comparing, so shortReadAt = 3 shortens the third read alone.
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
