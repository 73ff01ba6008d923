// What the file operations share: the loaded module, the console, the
// interrupt flag, and the parallel runner with its exit status.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console.h"
#include "driver.h"
#include "memory_budget.h"
#include "picture/quantize.h"

namespace zerov::cli {

enum class JobOutcome { kOk, kFailed, kCancelled };

// How a save (and an estimate) turns an RGB picture into an indexed one.
struct PictureOptions {
  QuantizeOptions quantize;                         // --colors, --dither
  std::array<uint8_t, 3> background = {255, 255, 255};  // --background: alpha is composed over it
  std::string backgroundName = "white";             // as the user gave it, for the warning
};

struct RunContext {
  const driver::Module* module = nullptr;
  Console* console = nullptr;
  const std::atomic<bool>* interrupted = nullptr;
  int64_t cancelAfterPolls = -1;  // the ZEROV_TEST_CANCEL_AFTER hook, -1 when off
  driver::ReadOptions read;       // maxPixels there bounds PNG pictures too
  MemoryBudget* budget = nullptr;  // shared by the jobs for their pictures
  PictureOptions picture;
};

// Host options for one document: cancel check and progress into `slot`.
// `cancel` must outlive the document.
class CancelCheck;
driver::DocumentOptions MakeDocumentOptions(const RunContext& context, int slot, CancelCheck* cancel);

// Runs job(0) .. job(count - 1) on up to `threads` threads (0: one per
// processor; fewer when no more can be started, down to the calling thread
// alone), starting no new job once the interrupt flag is set; a job that
// runs out of memory fails with "LABEL: out of memory", LABEL being
// labels[index]. Returns the exit status: 130 when a job was cancelled or
// left unstarted by an interrupt, else 1 when one failed, else 0.
int RunJobs(const RunContext& context, const std::vector<std::string>& labels, int threads,
            const std::function<JobOutcome(int)>& job);

}  // namespace zerov::cli
