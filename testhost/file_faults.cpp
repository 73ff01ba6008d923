#include "file_faults.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "file_calls.h"
#include "host_hooks.h"

namespace zerov::testhost {
namespace file_faults {
namespace {

struct Entry {
  FileFaults faults;
  FileCalls calls;
};

struct Registry final : driver::HostHooks {
  std::mutex mutex;
  std::unordered_map<int32_t, Entry> entries;
  std::atomic<int> count{0};

  void FileOpened(int32_t ref) override {
    std::lock_guard<std::mutex> lock(mutex);
    entries[ref] = Entry{};
    count.store(static_cast<int>(entries.size()), std::memory_order_release);
  }
  void FileClosing(int32_t ref) override {
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(ref);
    count.store(static_cast<int>(entries.size()), std::memory_order_release);
  }
  void ModuleLoaded(void* library) override { RouteLoadedFileCalls(library); }
};

// Leaked on purpose: the platform's forwarders may run during static
// destruction (another object's destructor closing a file) and must still
// find it.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

// Installed before main, so that no reference opens unseen.
const bool kInstalled = [] {
  RouteLinkedFileCalls();
  driver::InstallHostHooks(&TheRegistry());
  return true;
}();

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

bool AnyRegistered() {
  return TheRegistry().count.load(std::memory_order_acquire) > 0;
}

int64_t Admit(int32_t ref, Operation operation, int64_t asked) {
  return WithEntry(ref, asked, [&](Entry& entry) -> int64_t {
    const int64_t shortened = asked > 0 ? asked - 1 : 0;
    switch (operation) {
      case Operation::kRead:
        return ++entry.calls.reads == entry.faults.shortReadAt ? shortened : asked;
      case Operation::kWrite:
        ++entry.calls.writes;
        if (entry.faults.refuseWrites) return -1;
        return entry.calls.writes == entry.faults.shortWriteAt ? shortened : asked;
      case Operation::kSeek:
        return ++entry.calls.seeks == entry.faults.failSeekAt ? -1 : asked;
    }
    return asked;
  });
}

}  // namespace file_faults

void SetFaults(const driver::FileRef& file, const FileFaults& faults) {
  file_faults::WithEntry(file.ref(), false, [&](file_faults::Entry& entry) {
    entry.faults = faults;
    return true;
  });
}

FileCalls CallsOf(const driver::FileRef& file) {
  return file_faults::WithEntry(file.ref(), FileCalls{},
                                [](file_faults::Entry& entry) { return entry.calls; });
}

}  // namespace zerov::testhost
