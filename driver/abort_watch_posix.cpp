#include "abort_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "driver.h"

namespace zerov::driver::abort_watch {
namespace {

struct Watched {
  int32_t ownRef = -1;
  const std::atomic<bool>* flag = nullptr;
  bool swapped = false;  // the module's descriptor refuses everything now
  bool aborted = false;  // it has been swapped at least once
};

struct Watcher {
  std::mutex mutex;
  std::condition_variable wake;
  std::unordered_map<int32_t, Watched> files;
  bool running = false;
};

// Leaked on purpose: the watching thread runs until the process ends and
// must never meet a destroyed watcher.
Watcher& TheWatcher() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

// A descriptor on which read, write and lseek all fail (EBADF): a path
// opened only to name it.
int RefusingDescriptor() {
  static const int fd = ::open("/", O_PATH | O_CLOEXEC);
  return fd;
}

// Brings the module's descriptor in line with the flag; under the lock.
void Apply(int32_t moduleRef, Watched& file) {
  const bool set = file.flag != nullptr && file.flag->load(std::memory_order_relaxed);
  if (set && !file.swapped && RefusingDescriptor() >= 0 &&
      ::dup3(RefusingDescriptor(), moduleRef, O_CLOEXEC) >= 0) {
    file.swapped = true;
    file.aborted = true;
  } else if (!set && file.swapped && ::dup3(file.ownRef, moduleRef, O_CLOEXEC) >= 0) {
    // The two descriptors share one open file: the module's position is back too.
    file.swapped = false;
  }
}

// Sleeps without waking while no file has a flag or a swapped descriptor.
void WatchForever() {
  Watcher& watcher = TheWatcher();
  std::unique_lock<std::mutex> lock(watcher.mutex);
  for (;;) {
    const bool looking = std::any_of(watcher.files.begin(), watcher.files.end(), [](const auto& entry) {
      return entry.second.flag != nullptr || entry.second.swapped;
    });
    if (looking) {
      watcher.wake.wait_for(lock, std::chrono::milliseconds(kAbortWatchMilliseconds));
    } else {
      watcher.wake.wait(lock);
    }
    for (auto& [moduleRef, file] : watcher.files) Apply(moduleRef, file);
  }
}

}  // namespace

void Watch(int32_t moduleRef, int32_t ownRef, const std::atomic<bool>* flag) {
  Watcher& watcher = TheWatcher();
  std::lock_guard<std::mutex> lock(watcher.mutex);
  Watched& file = watcher.files[moduleRef];
  file.ownRef = ownRef;
  file.flag = flag;
  Apply(moduleRef, file);
  if (flag != nullptr && !watcher.running) {
    try {
      std::thread(WatchForever).detach();
      watcher.running = true;
    } catch (const std::system_error&) {
      // No thread to spare: the flag then stops only what polls it.
    }
  }
  watcher.wake.notify_one();
}

void Forget(int32_t moduleRef) {
  Watcher& watcher = TheWatcher();
  std::lock_guard<std::mutex> lock(watcher.mutex);
  watcher.files.erase(moduleRef);
}

bool Aborted(int32_t moduleRef) {
  Watcher& watcher = TheWatcher();
  std::lock_guard<std::mutex> lock(watcher.mutex);
  auto found = watcher.files.find(moduleRef);
  return found != watcher.files.end() && found->second.aborted;
}

}  // namespace zerov::driver::abort_watch
