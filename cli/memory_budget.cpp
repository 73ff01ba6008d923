/*
 * Counts bytes handed out against a fixed limit under one mutex: Take blocks until a request fits
 * and returns a Share, whose destructor gives the bytes back and wakes the waiters. The budget
 * must outlive its shares.
 */
#include "memory_budget.h"

#include <chrono>

namespace zerov::cli {
namespace {

// How long one wait lasts before the interrupt flag is looked at again.
constexpr auto kWait = std::chrono::milliseconds(50);

}  // namespace

MemoryBudget::Share::~Share() { budget_->Give(bytes_); }

std::unique_ptr<MemoryBudget::Share> MemoryBudget::Take(int64_t bytes,
                                                        const std::atomic<bool>& interrupted) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (interrupted.load()) return nullptr;
    // With a budget of 100 and 60 held, 40 passes and 41 waits, while 150 passes only at zero
    // held.
    if (held_ == 0 || bytes <= budget_ - held_) break;
    released_.wait_for(lock, kWait);
  }
  held_ += bytes;
  return std::unique_ptr<Share>(new Share(this, bytes));
}

int64_t MemoryBudget::held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

void MemoryBudget::Give(int64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ -= bytes;
  }
  released_.notify_all();
}

}  // namespace zerov::cli
