// The answer the tool gives the module's cancel check: true once the user
// pressed Ctrl-C (the interrupt handler sets the shared flag).
//
// Test hook: with the environment variable ZEROV_TEST_CANCEL_AFTER=N each
// document answers false to its first N polls and true from then on, so that
// tests can stop a conversion at a known point without sending signals.
#pragma once

#include <atomic>
#include <cstdint>

namespace zerov::cli {

// Parses ZEROV_TEST_CANCEL_AFTER; -1 when unset or not a number.
int64_t TestCancelAfterFromEnvironment();

// One per document: not shared between threads.
class CancelCheck {
 public:
  CancelCheck(const std::atomic<bool>* interrupted, int64_t cancelAfterPolls)
      : interrupted_(interrupted), cancelAfter_(cancelAfterPolls) {}

  // Called by the module's cancelCheck.
  bool Poll() {
    if (cancelAfter_ >= 0 && polls_++ >= cancelAfter_) return true;
    return interrupted_->load(std::memory_order_relaxed);
  }

 private:
  const std::atomic<bool>* interrupted_;
  int64_t cancelAfter_;
  int64_t polls_ = 0;
};

}  // namespace zerov::cli
