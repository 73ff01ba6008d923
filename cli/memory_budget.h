// The memory the jobs of one run share for the pictures they hold (a read's
// canvas, a decoded PNG), so that -j N does not multiply what one large file
// takes. A job takes its picture's bytes before allocating them and gives
// them back when done; a job whose bytes do not fit waits until others have
// given back enough. A request larger than the whole budget is let through
// once nothing else is held, so that every job can run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zerov::cli {

class MemoryBudget {
 public:
  explicit MemoryBudget(int64_t bytes) : budget_(bytes) {}

  // Bytes taken from the budget, given back when destroyed.
  class Share {
   public:
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

   private:
    friend class MemoryBudget;
    Share(MemoryBudget* budget, int64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_;
    int64_t bytes_;
  };

  // Takes `bytes`, waiting while they do not fit; null when the interrupt
  // flag is set before they do.
  std::unique_ptr<Share> Take(int64_t bytes, const std::atomic<bool>& interrupted);

  int64_t held() const;

 private:
  void Give(int64_t bytes);

  const int64_t budget_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  int64_t held_ = 0;
};

}  // namespace zerov::cli
