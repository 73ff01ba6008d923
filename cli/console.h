// Standard error: one-line errors and warnings, and the progress bar (drawn
// only when standard error is a terminal). Safe to use from several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zerov::cli {

class Console {
 public:
  // `slots`: how many files the bar sums over.
  Console(bool drawProgress, int slots);
  ~Console();

  void Error(const std::string& line);    // "zerov: LINE"
  void Warning(const std::string& line);  // "zerov: warning: LINE"

  // Rows done out of rows in all for one file, as progressReport gives them.
  // Called once per row: cheap unless the bar's percentage moves.
  void Progress(int slot, int32_t done, int32_t total);
  // That file is finished (whatever its outcome).
  void SlotDone(int slot);
  // Erases the bar.
  void Finish();

 private:
  void PrintLine(const std::string& text);
  void DrawLocked(bool force);
  void EraseLocked();

  const bool draw_;
  const int slots_;
  std::unique_ptr<std::atomic<int>[]> permille_;  // per slot, 0..1000
  std::atomic<int> slotsDone_{0};
  std::mutex mutex_;
  int shownPercent_ = -1;
  bool barVisible_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace zerov::cli
