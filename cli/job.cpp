#include "job.h"

#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "cancel.h"
#include "command_line.h"
#include "quoting.h"
#include "system/system.h"

namespace zerov::cli {

driver::DocumentOptions MakeDocumentOptions(const RunContext& context, int slot, CancelCheck* cancel) {
  driver::DocumentOptions options;
  // The callbacks hold copies of the pointers, not a reference to `context`.
  options.cancel = [cancel] { return cancel->Poll(); };
  Console* console = context.console;
  options.progress = [console, slot](int32_t done, int32_t total) {
    console->Progress(slot, done, total);
  };
  return options;
}

int RunJobs(const RunContext& context, const std::vector<std::string>& labels, int threads,
            const std::function<JobOutcome(int)>& job) {
  const int count = static_cast<int>(labels.size());
  const std::atomic<bool>& interrupted = *context.interrupted;
  // Unstarted jobs count as cancelled: only an interrupt leaves any.
  std::vector<JobOutcome> outcomes(static_cast<size_t>(count), JobOutcome::kCancelled);
  std::atomic<int> next{0};
  auto worker = [&] {
    for (;;) {
      if (interrupted.load()) return;
      const int index = next.fetch_add(1);
      if (index >= count) return;
      try {
        outcomes[index] = job(index);
      } catch (const std::bad_alloc&) {
        // The tool's own buffers (canvas, PNG rows) ran out; the module's
        // memory failures arrive as result codes instead.
        context.console->Error(DisplayName(labels[index]) + ": out of memory");
        outcomes[index] = JobOutcome::kFailed;
      }
    }
  };
  if (threads <= 0) threads = UsableProcessors();
  if (threads > count) threads = count;
  if (threads <= 1) {
    worker();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i) {
      // A process or memory limit refuses threads: the jobs share those
      // that started, or run here when none did.
      try {
        pool.emplace_back(worker);
      } catch (const std::system_error&) {
        break;
      }
    }
    if (pool.empty()) worker();
    for (auto& thread : pool) thread.join();
  }
  int status = kExitOk;
  for (JobOutcome outcome : outcomes) {
    if (outcome == JobOutcome::kCancelled) return kExitCancelled;
    if (outcome == JobOutcome::kFailed) status = kExitFailed;
  }
  return status;
}

}  // namespace zerov::cli
